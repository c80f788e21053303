-- Test-only Prosody component: room metadata for the conference rig. It answers service
-- discovery with the identity "room_metadata"; a moderator sets an entry with a message holding
-- <room_metadata xmlns='http://jitsi.org/jitmeet' room='…'>{"key":…,"data":…,"type":"room_metadata"}
-- </room_metadata>, and every occupant of the room, and everyone who joins it later, gets the
-- room's whole metadata in a json-message {"type":"room_metadata","metadata":{…}}.
--   Component "metadata.localhost" "test_room_metadata"
--     room_metadata_muc = "conference.localhost"
local st = require "util.stanza";
local json = require "util.json";

local muc_host = module:get_option_string("room_metadata_muc", "conference.localhost");
local NS_JITMEET = "http://jitsi.org/jitmeet";
local metadata = {}; -- room jid -> { key -> data }

local function muc_room(room_jid)
	local host = prosody.hosts[muc_host];
	local muc = host and host.modules.muc;
	return muc and muc.get_room_from_jid(room_jid);
end

local function send_metadata(room_jid, to)
	module:send(st.message({ from = module.host, to = to, type = "normal" })
		:tag("json-message", { xmlns = NS_JITMEET })
		:text(json.encode({ type = "room_metadata", room = room_jid, metadata = metadata[room_jid] or {} })):up());
end

module:hook("iq-get/host/http://jabber.org/protocol/disco#info:query", function(event)
	event.origin.send(st.reply(event.stanza):tag("query", { xmlns = "http://jabber.org/protocol/disco#info" })
		:tag("identity", { category = "component", type = "room_metadata", name = module.host }):up());
	return true;
end);

module:hook("message/host", function(event)
	local stanza, origin = event.stanza, event.origin;
	local element = stanza:get_child("room_metadata", NS_JITMEET);
	if not element then return; end
	module:log("info", "test_room_metadata: %s", tostring(stanza));
	local room_jid = element.attr.room or "";
	local room = muc_room(room_jid);
	local nick = room and room:get_occupant_jid(stanza.attr.from);
	local occupant = nick and room:get_occupant_by_nick(nick);
	if not occupant or occupant.role ~= "moderator" then
		origin.send(st.error_reply(stanza, "auth", "forbidden", "Only moderators set room metadata"));
		return true;
	end
	local ok, value = pcall(json.decode, element:get_text() or "");
	if not ok or type(value) ~= "table" or type(value.key) ~= "string" then
		origin.send(st.error_reply(stanza, "modify", "bad-request", "Expected {\"key\":…,\"data\":…}"));
		return true;
	end
	metadata[room_jid] = metadata[room_jid] or {};
	metadata[room_jid][value.key] = value.data;
	for _, each in room:each_occupant() do
		for real in each:each_session() do send_metadata(room_jid, real); end
	end
	return true;
end);

-- The MUC host may come up after this component (hosts start in no fixed order): its events
-- are hooked once it exists.
local function on_muc_host(hook)
	if prosody.hosts[muc_host] then return hook(module:context(muc_host)); end
	module:hook_global("host-activated", function(host)
		if host == muc_host then hook(module:context(muc_host)); end
	end);
end
on_muc_host(function(muc_context)
	muc_context:hook("muc-occupant-joined", function(event)
		if metadata[event.room.jid] then send_metadata(event.room.jid, event.stanza.attr.from); end
	end, -10);
end);
