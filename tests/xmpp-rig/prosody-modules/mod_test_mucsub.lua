-- Test-only Prosody module for a MUC component: MUC subscription (urn:xmpp:mucsub:0) in
-- small, as the service's group-chat server speaks it.
--   Component "conference.localhost" "muc"
--     modules_enabled = { "test_mucsub" }
--     muc_room_locking = false
-- It announces "urn:xmpp:mucsub:0" and "urn:xmpp:zumimucsub:0" on the service and answers
--   subscribe / unsubscribe (IQ set to a room, for the sender or the jid named),
--   subscriptions (IQ get to the service: the sender's rooms; to a room: its subscribers).
-- With `test_mucsub_create_rooms = true`, a subscribe to a room that does not exist makes it,
-- with the subscriber as its owner, as the service's group-chat server does. Subscriptions live
-- in memory. Each subscriber of a node gets, as a PubSub event message
-- from the room's bare JID to its bare JID:
--   presence      every occupant presence the room broadcasts (with its MUC user element; its
--                 item names the occupant's bare jid when the room shows real JIDs to anyone),
--   messages      every occupant's groupchat message the room broadcasts, to subscribers that
--                 are not occupants of the room at the time,
--   affiliations  every affiliation change (a message naming the jid),
--   subscribers   every other user's subscribe or unsubscribe,
--   config        every configuration change (status 104).
-- With `test_mucsub_subscriber_jids = false`, a subscribers event names the nick only (no jid),
-- as the service's server tells subscribers who may not see real addresses.
-- With `test_mucsub_admin_lists = { member = "<item jid='...' affiliation='none'/>" }`, every
-- room answers the admin list get of that affiliation with those items instead of its own
-- (a server whose lists say something unexpected).
-- With `test_mucsub_self_quit = true`, a member or admin may set their own affiliation to none
-- (leaving the room for good), as the service's group-chat server allows.
-- With `test_mucsub_room_invites = true`, a subscribe naming another user's jid also invites that
-- user in the room's own name (a muc#user invite whose from is the room's bare JID), as the
-- service's group-chat server does for members added for them.
-- Each event is logged at info level as "test_mucsub: <node> event to <jid>".
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;
local jid_node = require "util.jid".node;
local new_id = require "util.id".short;

local xmlns_mucsub = "urn:xmpp:mucsub:0";
local xmlns_event = "http://jabber.org/protocol/pubsub#event";
local xmlns_muc_user = "http://jabber.org/protocol/muc#user";
local nodes = "urn:xmpp:mucsub:nodes:";

module:add_feature(xmlns_mucsub);
module:add_feature("urn:xmpp:zumimucsub:0");

local muc = module:depends("muc");
local create_rooms = module:get_option_boolean("test_mucsub_create_rooms", false);
local subscriber_jids = module:get_option_boolean("test_mucsub_subscriber_jids", true);
local admin_lists = module:get_option("test_mucsub_admin_lists", {});
local self_quit = module:get_option_boolean("test_mucsub_self_quit", false);
local room_invites = module:get_option_boolean("test_mucsub_room_invites", false);
local xml_parse = require "util.xml".parse;
local xmlns_muc_admin = "http://jabber.org/protocol/muc#admin";

-- The jid attribute of a subscribers event: the subscriber's, unless real addresses are hidden.
local function subscriber_jid(who)
	if subscriber_jids then return who; end
	return nil;
end

local rooms = {}; -- room bare JID -> { [user bare JID] = { nick = text, nodes = { node, ... } } }

local function wants(subscription, node)
	for _, n in ipairs(subscription.nodes) do
		if n == node then return true; end
	end
	return false;
end

-- Sends `payload` as an event of `kind` from `room` to each subscriber of that node but `except`
-- (a bare JID, or a function that is true for the bare JIDs to leave out).
local function publish(room, kind, payload, except)
	local node = nodes .. kind;
	local function skipped(user)
		if type(except) == "function" then return except(user); end
		return user == except;
	end
	for user, subscription in pairs(rooms[room] or {}) do
		if not skipped(user) and wants(subscription, node) then
			module:log("info", "test_mucsub: %s event to %s", kind, user);
			module:send(st.message({ from = room, to = user, id = new_id() })
				:tag("event", { xmlns = xmlns_event })
					:tag("items", { node = node })
						:tag("item", { id = new_id() }):add_child(st.clone(payload)));
		end
	end
end

local function subscription_element(name, attrs, subscription)
	local element = st.stanza(name, attrs);
	for _, node in ipairs(subscription.nodes) do element:tag("event", { node = node }):up(); end
	return element;
end

local function handle_iq(event)
	local origin, stanza = event.origin, event.stanza;
	local payload = stanza.tags[1];
	if payload and payload.attr.xmlns == xmlns_muc_admin and stanza.attr.type == "get" then
		local item = payload:get_child("item");
		local items = item and admin_lists[item.attr.affiliation];
		if not items then return; end
		origin.send(st.reply(stanza):add_child(assert(xml_parse("<query xmlns='" .. xmlns_muc_admin .. "'>" .. items .. "</query>"))));
		return true;
	end
	if self_quit and payload and payload.attr.xmlns == xmlns_muc_admin and stanza.attr.type == "set" then
		local item = payload:get_child("item");
		local room = muc.get_room_from_jid(jid_bare(stanza.attr.to));
		if item and room and item.attr.affiliation == "none" and item.attr.jid
			and jid_bare(item.attr.jid) == jid_bare(stanza.attr.from)
			and room:get_affiliation(item.attr.jid) ~= "owner" then
			room:set_affiliation(true, jid_bare(item.attr.jid), "none");
			origin.send(st.reply(stanza));
			return true;
		end
	end
	if not payload or payload.attr.xmlns ~= xmlns_mucsub then return; end
	local from = jid_bare(stanza.attr.from);
	local type = stanza.attr.type;
	if not jid_node(stanza.attr.to) then
		if type ~= "get" or payload.name ~= "subscriptions" then return; end
		local reply = st.reply(stanza):tag("subscriptions", { xmlns = xmlns_mucsub });
		for room, subscribers in pairs(rooms) do
			local mine = subscribers[from];
			if mine then
				reply:add_child(subscription_element("subscription", { jid = room, nick = mine.nick }, mine));
			end
		end
		origin.send(reply);
		return true;
	end

	local room = jid_bare(stanza.attr.to);
	if type == "set" and payload.name == "subscribe" then
		local who = payload.attr.jid and jid_bare(payload.attr.jid) or from;
		if create_rooms and not muc.get_room_from_jid(room) then
			local made = muc.create_room(room);
			made:set_affiliation(true, who, "owner");
		end
		local subscription = { nick = payload.attr.nick, nodes = {} };
		for e in payload:childtags("event") do table.insert(subscription.nodes, e.attr.node); end
		rooms[room] = rooms[room] or {};
		rooms[room][who] = subscription;
		origin.send(st.reply(stanza):add_child(
			subscription_element("subscribe", { xmlns = xmlns_mucsub, nick = subscription.nick }, subscription)));
		publish(room, "subscribers", st.stanza("subscribe", { xmlns = xmlns_mucsub, jid = subscriber_jid(who), nick = subscription.nick }), who);
		if room_invites and who ~= from then
			module:send(st.message({ from = room, to = who, id = new_id() })
				:tag("x", { xmlns = xmlns_muc_user }):tag("invite", { from = room }));
		end
	elseif type == "set" and payload.name == "unsubscribe" then
		local who = payload.attr.jid and jid_bare(payload.attr.jid) or from;
		local nick = rooms[room] and rooms[room][who] and rooms[room][who].nick;
		if rooms[room] then rooms[room][who] = nil; end
		origin.send(st.reply(stanza));
		local attrs = { xmlns = xmlns_mucsub, jid = subscriber_jid(who) };
		if not subscriber_jids then attrs.nick = nick; end
		publish(room, "subscribers", st.stanza("unsubscribe", attrs), who);
	elseif type == "get" and payload.name == "subscriptions" then
		local reply = st.reply(stanza):tag("subscriptions", { xmlns = xmlns_mucsub });
		for user, subscription in pairs(rooms[room] or {}) do
			reply:add_child(subscription_element("subscription", { jid = user, nick = subscription.nick }, subscription));
		end
		origin.send(reply);
	else
		origin.send(st.error_reply(stanza, "cancel", "feature-not-implemented"));
	end
	return true;
end
module:hook("iq/bare", handle_iq, 10);
module:hook("iq/host", handle_iq, 10);

module:hook("muc-broadcast-presence", function (event)
	local room, occupant = event.room, event.occupant;
	local presence = st.clone(event.stanza);
	presence.attr.to, presence.attr.xmlns = nil, "jabber:client";
	local item = { affiliation = room:get_affiliation(occupant.bare_jid) or "none", role = occupant.role or "none" };
	if room:get_whois() == "anyone" then item.jid = occupant.bare_jid; end
	presence:tag("x", { xmlns = xmlns_muc_user }):tag("item", item);
	publish(room.jid, "presence", presence);
end);

local function is_occupant(room, user)
	for _, occupant in room:each_occupant() do
		if occupant.bare_jid == user then return true; end
	end
	return false;
end

module:hook("muc-set-affiliation", function (event)
	publish(event.room.jid, "affiliations", st.message({ xmlns = "jabber:client", from = event.room.jid })
		:tag("x", { xmlns = xmlns_muc_user })
			:tag("item", { jid = event.jid, affiliation = event.affiliation, role = "none" }));
end);

-- An occupant's message goes to the subscribers outside the room as a messages event. A
-- configuration change is announced to the occupants as a message from the room with status
-- 104; subscribers get it as a config event. It runs after the room's history (and with
-- muc_mam its archive) has taken the message, so the event carries the archive's stanza-id
-- whatever order the modules were loaded in.
module:hook("muc-broadcast-message", function (event)
	local room, stanza = event.room, event.stanza;
	if stanza.attr.type == "groupchat" and stanza.attr.from ~= room.jid then
		local message = st.clone(stanza);
		message.attr.to, message.attr.xmlns = nil, "jabber:client";
		publish(room.jid, "messages", message, function (user) return is_occupant(room, user); end);
		return;
	end
	local x = stanza:get_child("x", xmlns_muc_user);
	if stanza.attr.from ~= room.jid or not x then return; end
	for status in x:childtags("status") do
		if status.attr.code == "104" then
			publish(room.jid, "config", st.message({ xmlns = "jabber:client", from = room.jid })
				:tag("x", { xmlns = xmlns_muc_user }):tag("status", { code = "104" }));
			return;
		end
	end
end, -1);
