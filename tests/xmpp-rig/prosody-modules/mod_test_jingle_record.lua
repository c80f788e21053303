-- Test-only Prosody module: logs at info level, whole, every Jingle request (an IQ set with a
-- "jingle" child of urn:xmpp:jingle:1) as it leaves a client of this host ("test_jingle_sent:
-- <stanza>", with the address it was sent to) and as it reaches one ("test_jingle_delivered:
-- <stanza>", with the address the receiver sees it from), so that a test reads from the
-- server's log where a call's signalling went. It answers nothing.
--   modules = { "test_jingle_record" }
local function is_jingle(stanza)
	return stanza.attr.type == "set" and stanza:get_child("jingle", "urn:xmpp:jingle:1") ~= nil;
end

local function sent(event)
	if event.origin.type == "c2s" and is_jingle(event.stanza) then
		module:log("info", "test_jingle_sent: %s", tostring(event.stanza));
	end
end

local function delivered(event)
	if is_jingle(event.stanza) then
		module:log("info", "test_jingle_delivered: %s", tostring(event.stanza));
	end
end

for _, kind in ipairs({ "pre-iq/full", "pre-iq/bare", "pre-iq/host" }) do
	module:hook(kind, sent, 100);
end
module:hook("iq/full", delivered, 100);
