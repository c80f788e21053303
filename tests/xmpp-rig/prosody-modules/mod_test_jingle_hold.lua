-- Test-only Prosody module: offers that cross for certain. Every Jingle session-initiate is
-- held until one has come from each of two accounts; then all that were held are delivered,
-- so each side has sent its own offer before it receives the other's. Later ones pass.
-- Optionally the held offers of some accounts are made unreadable: their contents lose
-- their media descriptions.
--   modules = { "test_jingle_hold" }
--   test_jingle_hold_break = { "bob@localhost" }   -- whose held offers are made unreadable
-- It logs at info level "test_jingle_hold: held <sid> from <jid>", "test_jingle_hold: broke
-- <sid>" and "test_jingle_hold: released <count>".
local jid_bare = require "util.jid".bare;

local breaks = module:get_option_set("test_jingle_hold_break", {});
local held = {};
local senders = {};
local released = false;

local function post(origin, stanza)
	if prosody.core_post_stanza then
		prosody.core_post_stanza(origin, stanza);
	else
		module:send(stanza, origin);
	end
end

module:hook("iq/full", function (event)
	local stanza, origin = event.stanza, event.origin;
	if released or stanza.attr.type ~= "set" then return; end
	local jingle = stanza:get_child("jingle", "urn:xmpp:jingle:1");
	if not jingle or jingle.attr.action ~= "session-initiate" then return; end
	local sender = jid_bare(stanza.attr.from or (origin and origin.full_jid) or "");
	if breaks:contains(sender) then
		for content in jingle:childtags("content") do
			content:maptags(function (tag)
				if tag.name == "description" then return nil; end
				return tag;
			end);
		end
		module:log("info", "test_jingle_hold: broke %s", tostring(jingle.attr.sid));
	end
	table.insert(held, { origin = origin, stanza = stanza });
	module:log("info", "test_jingle_hold: held %s from %s", tostring(jingle.attr.sid), sender);
	senders[sender] = true;
	local count = 0;
	for _ in pairs(senders) do count = count + 1; end
	if count < 2 then return true; end
	released = true;
	module:log("info", "test_jingle_hold: released %d", #held);
	for _, h in ipairs(held) do post(h.origin, h.stanza); end
	return true;
end, 1000);
