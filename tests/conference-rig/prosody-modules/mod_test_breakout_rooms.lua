-- Test-only Prosody component: breakout rooms for the conference rig, as the client sees such a
-- component: it answers service discovery with the identity "breakout_rooms" (named by its
-- address), takes the requests moderators send in <breakout_rooms type='…'/> messages (add,
-- remove, move-to-room) and any participant's reject-move, and keeps every occupant of a main
-- room and of its breakout rooms told of the layout with "features/breakout-rooms/update"
-- JSON messages. Breakout rooms are ordinary rooms of the conference MUC.
--   Component "breakout.localhost" "test_breakout_rooms"
--     breakout_rooms_muc = "conference.localhost"
local st = require "util.stanza";
local json = require "util.json";
local jid_util = require "util.jid";

local muc_host = module:get_option_string("breakout_rooms_muc", "conference.localhost");
local NS_JITMEET = "http://jitsi.org/jitmeet";
local EVENT = "features/breakout-rooms/";

local mains = {}; -- main room jid -> { counter = n, rooms = { jid -> name } }
local main_of = {}; -- breakout room jid -> main room jid
local was_breakout = {}; -- breakout room jid -> true, kept after its removal

local function muc_room(room_jid)
	local host = prosody.hosts[muc_host];
	local muc = host and host.modules.muc;
	return muc and muc.get_room_from_jid(room_jid);
end

local function send_json(to, object)
	module:send(st.message({ from = module.host, to = to, type = "normal" })
		:tag("json-message", { xmlns = NS_JITMEET }):text(json.encode(object)):up());
end

local function occupants_of(room_jid)
	local out = {};
	local room = muc_room(room_jid);
	if not room then return out; end
	for nick, occupant in room:each_occupant() do
		-- The focus is an occupant of its own kind, no participant.
		if occupant.bare_jid ~= nil and not (jid_util.host(occupant.bare_jid) or ""):match("^focus%.") then
			out[nick] = occupant;
		end
	end
	return out;
end

local function room_entry(room_jid, name, is_main)
	local participants = {};
	for nick, occupant in pairs(occupants_of(room_jid)) do
		local presence = occupant:get_presence();
		local display = presence and presence:get_child_text("nick", "http://jabber.org/protocol/nick") or "";
		local real = next(occupant.sessions) or occupant.bare_jid;
		participants[nick] = { jid = real, displayName = display, role = occupant.role };
	end
	return { id = room_jid, jid = room_jid, name = name, isMainRoom = is_main, participants = participants };
end

local function broadcast(main_jid)
	local main = mains[main_jid];
	if not main then return; end
	local rooms = { [main_jid] = room_entry(main_jid, jid_util.node(main_jid), true) };
	for room_jid, name in pairs(main.rooms) do rooms[room_jid] = room_entry(room_jid, name, false); end
	local update = { type = "breakout_rooms", event = EVENT .. "update", roomCounter = main.counter, rooms = rooms };
	for room_jid in pairs(rooms) do
		for _, occupant in pairs(occupants_of(room_jid)) do
			for real in occupant:each_session() do send_json(real, update); end
		end
	end
	module:log("info", "test_breakout_rooms: update %s", json.encode(update));
end

local function moderates(room_jid, real_jid)
	local room = muc_room(room_jid);
	if not room then return false; end
	local nick = room:get_occupant_jid(real_jid);
	local occupant = nick and room:get_occupant_by_nick(nick);
	return occupant ~= nil and occupant.role == "moderator";
end

-- A moderator of the main room or of one of its breakout rooms (one who joined a breakout
-- room arranges them from there, and leaves it back to the main room).
local function is_moderator(main_jid, real_jid)
	if moderates(main_jid, real_jid) then return true; end
	for room_jid in pairs((mains[main_jid] or { rooms = {} }).rooms) do
		if moderates(room_jid, real_jid) then return true; end
	end
	return false;
end

module:hook("iq-get/host/http://jabber.org/protocol/disco#info:query", function(event)
	event.origin.send(st.reply(event.stanza):tag("query", { xmlns = "http://jabber.org/protocol/disco#info" })
		:tag("identity", { category = "component", type = "breakout_rooms", name = module.host }):up());
	return true;
end);

module:hook("message/host", function(event)
	local stanza, origin = event.stanza, event.origin;
	local request = stanza:get_child("breakout_rooms");
	if not request then return; end
	local from = stanza.attr.from;
	local kind = request.attr.type or "";
	module:log("info", "test_breakout_rooms: request %s", tostring(stanza));
	local main_jid = request.attr.mainroom or main_of[request.attr.breakoutRoomJid or ""]
		or main_of[request.attr.roomJid or ""] or (mains[request.attr.roomJid or ""] and request.attr.roomJid);
	if kind ~= EVENT .. "reject-move" then
		if not main_jid then
			for jid_main in pairs(mains) do
				if is_moderator(jid_main, from) then main_jid = jid_main; end
			end
		end
		if not main_jid or not is_moderator(main_jid, from) then
			origin.send(st.error_reply(stanza, "auth", "forbidden", "Only moderators arrange breakout rooms"));
			return true;
		end
	end
	if kind == EVENT .. "add" then
		local main = mains[main_jid] or { counter = 0, rooms = {} };
		mains[main_jid] = main;
		main.counter = main.counter + 1;
		-- A meeting's conference room ends in "_jitsi", and so do its breakout rooms: the client
		-- takes the suffix off a room it is moved to and puts it back as it joins.
		local node = jid_util.node(main_jid);
		local base, suffix = node:match("^(.-)(_jitsi)$");
		local room_jid = (base or node) .. "-breakout" .. main.counter .. (suffix or "") .. "@" .. muc_host;
		main.rooms[room_jid] = request.attr.subject or ("Breakout room " .. main.counter);
		main_of[room_jid] = main_jid;
		was_breakout[room_jid] = true;
		broadcast(main_jid);
	elseif kind == EVENT .. "remove" then
		local room_jid = request.attr.breakoutRoomJid or "";
		if mains[main_jid] then mains[main_jid].rooms[room_jid] = nil; end
		main_of[room_jid] = nil;
		broadcast(main_jid);
	elseif kind == EVENT .. "move-to-room" then
		local target = request.attr.participantJid or "";
		local command = { type = "breakout_rooms", event = EVENT .. "move-to-room", roomJid = request.attr.roomJid,
			requesterJid = from, subject = request.attr.subject };
		local sent = false;
		local rooms = { [main_jid] = true };
		for room_jid in pairs((mains[main_jid] or { rooms = {} }).rooms) do rooms[room_jid] = true; end
		for room_jid in pairs(rooms) do
			for nick, occupant in pairs(occupants_of(room_jid)) do
				for real in occupant:each_session() do
					if real == target or jid_util.bare(real) == target or nick == target then
						send_json(real, command);
						sent = true;
					end
				end
			end
		end
		if not sent then send_json(target, command); end
	elseif kind == EVENT .. "reject-move" then
		send_json(request.attr.requesterJid or "", { type = "breakout_rooms", event = EVENT .. "reject-move",
			participantJid = from, reason = request.attr.reason, roomJid = request.attr.roomJid });
	end
	return true;
end);

local function has_focus(room)
	for _, occupant in room:each_occupant() do
		if occupant.bare_jid ~= nil and (jid_util.host(occupant.bare_jid) or ""):match("^focus%.") then return true; end
	end
	return false;
end

-- Joins and leaves change the layout the occupants see. A conference room (one the focus
-- sits in) that was never a breakout room is a main room from its first join, with no
-- breakout rooms yet: its occupants learn that layout as they come, as from the service's own
-- component, before any room is added.
local function on_occupant(event)
	local room_jid = event.room.jid;
	local main_jid = mains[room_jid] and room_jid or main_of[room_jid];
	if not main_jid and not was_breakout[room_jid] and has_focus(event.room) then
		mains[room_jid] = { counter = 0, rooms = {} };
		main_jid = room_jid;
	end
	if main_jid then broadcast(main_jid); end
end
-- The MUC host may come up after this component (hosts start in no fixed order): its events
-- are hooked once it exists.
local function on_muc_host(hook)
	if prosody.hosts[muc_host] then return hook(module:context(muc_host)); end
	module:hook_global("host-activated", function(host)
		if host == muc_host then hook(module:context(muc_host)); end
	end);
end
on_muc_host(function(muc_context)
	muc_context:hook("muc-occupant-joined", on_occupant, -10);
	muc_context:hook("muc-occupant-left", on_occupant, -10);
end);
