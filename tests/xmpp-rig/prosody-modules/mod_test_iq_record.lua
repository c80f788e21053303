-- Test-only Prosody module: logs at info level, whole, as "test_iq_record: <stanza>", every get
-- or set IQ that a client addresses to the server or to its own account, and every
-- subscription presence a client sends, so that a test reads from the server's log exactly
-- what the client sent. A stanza a client addresses to its own full address is logged as
-- "test_self_addressed: <stanza>". It answers nothing: the stanza goes on to the module that
-- handles it (or to the server's "service-unavailable").
--   modules = { "test_iq_record" }
local function record(event)
	local stanza = event.stanza;
	if stanza.attr.type == "get" or stanza.attr.type == "set" then
		module:log("info", "test_iq_record: %s", tostring(stanza));
	end
end

local subscriptions = { subscribe = true, subscribed = true, unsubscribe = true, unsubscribed = true };

local function record_subscription(event)
	if event.origin.type == "c2s" and subscriptions[event.stanza.attr.type] then
		module:log("info", "test_iq_record: %s", tostring(event.stanza));
	end
end

module:hook("iq/host", record, 100);
module:hook("iq/self", record, 100);
module:hook("pre-presence/bare", record_subscription, 100);

local function record_self_addressed(event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type == "c2s" and origin.full_jid and stanza.attr.to == origin.full_jid then
		module:log("info", "test_self_addressed: %s", tostring(stanza));
	end
end

for _, kind in ipairs({ "iq", "message", "presence" }) do
	module:hook(kind .. "/full", record_self_addressed, 100);
end
