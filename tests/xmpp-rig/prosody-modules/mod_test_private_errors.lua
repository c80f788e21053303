-- Test-only Prosody module: the private XML storage fails for the client under test (any
-- resource starting with "zumi"), as a server in trouble would; other clients reach it.
-- Each refusal is logged at info level as "test_private_errors: <type> refused".
local st = require "util.stanza";

module:hook("iq/self/jabber:iq:private:query", function (event)
	local origin, stanza = event.origin, event.stanza;
	if not (origin.resource or ""):match("^zumi") then return; end
	module:log("info", "test_private_errors: %s refused", stanza.attr.type);
	origin.send(st.error_reply(stanza, "wait", "internal-server-error"));
	return true;
end, 10);
