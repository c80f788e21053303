-- Test-only Prosody module: a peer that is not its fingerprint. In every Jingle request that
-- one account sends (session-initiate, session-accept, content-add, content-accept,
-- transport-info, ...), the first hex digit of each DTLS fingerprint (XEP-0320) is changed
-- alike, so the fingerprints that account announces never match the certificate it shows.
-- It logs each change at info level as "test_jingle_tamper: <action> <sid> <old> -> <new>".
--   modules = { "test_jingle_tamper" }
--   test_jingle_tamper_from = "bob@localhost"   -- the account whose requests are changed
local jid_bare = require "util.jid".bare;

local from = module:get_option_string("test_jingle_tamper_from");

local function tamper(event)
	local stanza = event.stanza;
	if stanza.attr.type ~= "set" or not from then return; end
	local origin = event.origin;
	local sender = stanza.attr.from or (origin and origin.full_jid);
	if not sender or jid_bare(sender) ~= from then return; end
	local jingle = stanza:get_child("jingle", "urn:xmpp:jingle:1");
	if not jingle then return; end
	for content in jingle:childtags("content") do
		local transport = content:get_child("transport", "urn:xmpp:jingle:transports:ice-udp:1");
		local fingerprint = transport and transport:get_child("fingerprint", "urn:xmpp:jingle:apps:dtls:0");
		local text = fingerprint and fingerprint:get_text();
		if text and #text > 0 and #fingerprint.tags == 0 then
			local first = text:sub(1, 1);
			local changed = (first == "0" and "1" or "0") .. text:sub(2);
			for i = #fingerprint, 1, -1 do fingerprint[i] = nil; end
			fingerprint:text(changed);
			module:log("info", "test_jingle_tamper: %s %s %s -> %s", tostring(jingle.attr.action),
				tostring(jingle.attr.sid), text, changed);
		end
	end
end

module:hook("iq/full", tamper, 1000);
