-- Test-only Prosody module: logs at info level, whole, as "test_meeting_record: <stanza>",
-- every meeting invitation and meeting answer that a client sends to another client's full
-- address, so that a test reads from the server's log what crossed between two clients. It
-- answers nothing: the stanza goes on to its receiver.
--   modules = { "test_meeting_record" }
local recorded = { ["zumi:meeting-request"] = true, ["zumi:meeting-response"] = true };

module:hook("iq/full", function(event)
	local stanza = event.stanza;
	if stanza.attr.type ~= "set" then return; end
	-- Every child, whatever its namespace (childtags() without one keeps only the stanza's).
	for _, child in ipairs(stanza.tags) do
		if recorded[child.attr.xmlns] then
			module:log("info", "test_meeting_record: %s", tostring(stanza));
			return;
		end
	end
end, 100);
