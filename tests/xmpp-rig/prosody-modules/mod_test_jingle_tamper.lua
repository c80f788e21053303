-- Test-only Prosody module: the answer of a peer that is not its fingerprint. In every Jingle
-- session-accept it relays, the first hex digit of each DTLS fingerprint (XEP-0320) is changed
-- alike, so one byte of the digest differs from the certificate the answerer will show. It
-- logs each change at info level as "test_jingle_tamper: <sid> <old> -> <new>".
--   modules = { "test_jingle_tamper" }
local function tamper(event)
	local stanza = event.stanza;
	if stanza.attr.type ~= "set" then return; end
	local jingle = stanza:get_child("jingle", "urn:xmpp:jingle:1");
	if not jingle or jingle.attr.action ~= "session-accept" then return; end
	for content in jingle:childtags("content") do
		local transport = content:get_child("transport", "urn:xmpp:jingle:transports:ice-udp:1");
		local fingerprint = transport and transport:get_child("fingerprint", "urn:xmpp:jingle:apps:dtls:0");
		local text = fingerprint and fingerprint:get_text();
		if text and #text > 0 and #fingerprint.tags == 0 then
			local first = text:sub(1, 1);
			local changed = (first == "0" and "1" or "0") .. text:sub(2);
			for i = #fingerprint, 1, -1 do fingerprint[i] = nil; end
			fingerprint:text(changed);
			module:log("info", "test_jingle_tamper: %s %s -> %s", tostring(jingle.attr.sid), text, changed);
		end
	end
end

module:hook("iq/full", tamper, 1000);
