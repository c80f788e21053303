-- Test-only Prosody module, and the pattern for the service's own namespaces: the server
-- answers a get or set IQ addressed to itself whose payload is in one of the configured
-- namespaces with a fixed payload (or a chosen error), as the real service's module would.
--   test_iq_replies = {
--     ["zumi:test-responder"] = "<query xmlns='zumi:test-responder'><jid>echo@localhost</jid></query>";
--     ["zumi:login-token"] = "error:not-authorized";   -- an error answer of that condition
--     ["http://jabber.org/protocol/disco#items"] = "drop";   -- no answer at all
--   }
-- Every request it answers is logged at info level as "test_iq_replies: <type> <namespace>
-- from <jid>", so a test can read from the server's log what the client sent.
local st = require "util.stanza";
local xml_parse = require "util.xml".parse;

local replies = module:get_option("test_iq_replies", {});

module:hook("iq/host", function (event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type ~= "get" and stanza.attr.type ~= "set" then return; end
	local payload = stanza.tags[1];
	local reply = payload and replies[payload.attr.xmlns];
	if not reply then return; end
	module:log("info", "test_iq_replies: %s %s from %s", stanza.attr.type, payload.attr.xmlns,
		tostring(stanza.attr.from));
	if reply == "drop" then return true; end
	local condition = reply:match("^error:(.+)$");
	if condition then
		origin.send(st.error_reply(stanza, "cancel", condition));
	else
		origin.send(st.reply(stanza):add_child(assert(xml_parse(reply))));
	end
	return true;
end, 10);
