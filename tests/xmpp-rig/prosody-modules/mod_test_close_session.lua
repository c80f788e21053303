-- Test-only Prosody module: closes a chosen client session with a chosen stream error and
-- text, as the service's server does when it removes a user, refuses one session too many or
-- kicks someone. A test client asks with an IQ set to the host:
--   <iq type='set' to='localhost'>
--     <close xmlns='zumi:test:close-session' jid='alice@localhost/desk'
--            condition='conflict' text='User removed'/>
--   </iq>
-- The answer is an empty result, or item-not-found when no such session exists.
local st = require "util.stanza";

module:hook("iq-set/host/zumi:test:close-session:close", function (event)
	local origin, stanza = event.origin, event.stanza;
	local close = stanza.tags[1];
	local session = prosody.full_sessions[close.attr.jid];
	if not session then
		origin.send(st.error_reply(stanza, "cancel", "item-not-found"));
		return true;
	end
	module:log("info", "test_close_session: closing %s with %s (%s)", close.attr.jid,
		tostring(close.attr.condition), tostring(close.attr.text));
	origin.send(st.reply(stanza));
	session:close({ condition = close.attr.condition or "undefined-condition", text = close.attr.text });
	return true;
end);
