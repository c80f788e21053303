-- Test-only Prosody module: the server's side of a conference room's recording, for the
-- conference rig. Loaded on the user host; it takes
--   <iq type='set'><query xmlns='urn:xmpp:zumirecording:start|stop'><room>NAME</room></query></iq>
-- from a moderator of the room NAME@<muc host>: a start makes the recorder
-- (recorder@<hidden host>/recorder) join the room as the occupant "recorder", a stop makes it
-- leave. The answer is <query xmlns='…' room='NAME'/>, with error='…' when nothing was done
-- (not a moderator, no such room). Every decision is logged as "test_recording: …".
--   modules_enabled = { …, "test_recording" }
--   recording_muc = "conference.localhost"; recording_hidden_host = "hidden.localhost"
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;

local muc_host = module:get_option_string("recording_muc", "conference.localhost");
local hidden_host = module:get_option_string("recording_hidden_host", "hidden.localhost");
local recording = {}; -- room jid -> true while the recorder is in it

local function muc_room(room_jid)
	local host = prosody.hosts[muc_host];
	local muc = host and host.modules.muc;
	return muc and muc.get_room_from_jid(room_jid);
end

-- The recorder has no session: what the room sends it would bounce, and the room drops an
-- occupant whose stanzas bounce. They are swallowed, so the recorder stays until it is stopped.
local recorder_jid = "recorder@" .. hidden_host .. "/recorder";
local function swallow_for_recorder(event)
	if event.stanza.attr.to == recorder_jid then return true; end
end
local function watch_hidden_host()
	local host = prosody.hosts[hidden_host];
	if not host or host.test_recording_swallows then return; end
	host.test_recording_swallows = true;
	for _, kind in ipairs({ "presence/full", "message/full", "iq/full" }) do
		host.events.add_handler(kind, swallow_for_recorder, 100);
	end
end

local function recorder_presence(room_jid, leaving)
	watch_hidden_host();
	local p = st.presence({ from = "recorder@" .. hidden_host .. "/recorder", to = room_jid .. "/recorder",
		type = leaving and "unavailable" or nil });
	if not leaving then p:tag("x", { xmlns = "http://jabber.org/protocol/muc" }):up(); end
	prosody.core_post_stanza(prosody.hosts[hidden_host], p);
end

local function handle(event, start)
	local stanza, origin = event.stanza, event.origin;
	local ns = start and "urn:xmpp:zumirecording:start" or "urn:xmpp:zumirecording:stop";
	local query = stanza.tags[1];
	local name = query and query:get_child_text("room") or "";
	local room_jid = name:find("@", 1, true) and name or (name .. "@" .. muc_host);
	local room = name ~= "" and muc_room(room_jid);
	local err;
	if not room then
		err = "no-room";
	else
		local nick = room:get_occupant_jid(stanza.attr.from);
		local occupant = nick and room:get_occupant_by_nick(nick);
		if not occupant or occupant.role ~= "moderator" then err = "not-moderator"; end
	end
	module:log("info", "test_recording: %s of %s by %s: %s", start and "start" or "stop", room_jid,
		jid_bare(stanza.attr.from or ""), err or "done");
	if not err then
		if start and not recording[room_jid] then
			recording[room_jid] = true;
			recorder_presence(room_jid, false);
		elseif not start and recording[room_jid] then
			recording[room_jid] = nil;
			recorder_presence(room_jid, true);
		end
	end
	origin.send(st.reply(stanza):tag("query", { xmlns = ns, room = name, error = err }));
	return true;
end

module:hook("iq-set/host/urn:xmpp:zumirecording:start:query", function(event) return handle(event, true); end);
module:hook("iq-set/host/urn:xmpp:zumirecording:stop:query", function(event) return handle(event, false); end);
