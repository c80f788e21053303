-- Test-only Prosody module, loaded with "mam": answers the service's chat deletion
-- (<query xmlns='zumi:mam-delete'><peer>jid</peer></query>, set to the host) by deleting the
-- account's archived messages with that peer, answering <peer/> and <value>count</value>;
-- peers listed in test_mam_delete_refuse get an internal-server-error. It also fills an
-- account's archive for tests: <fill xmlns='zumi:test-mam-fill' user='alice' with='bob@localhost'
-- first='1' last='250' base='unix seconds'/> stores chat messages "message N" (id mNNN, archive
-- id aNNN, or the store's own with keys='none', which is much faster for long runs) from the
-- peer at base + N seconds, so every message has a stamp of its own (step='0': all at base, in
-- the order of N).
--   modules = { "mam", "test_mam_delete" }
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;
local archive = module:open_store(module:get_option_string("archive_store", "archive"), "archive");
local refuse = module:get_option_set("test_mam_delete_refuse", {});

module:hook("iq-set/host/zumi:mam-delete:query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local peer = stanza.tags[1]:get_child_text("peer");
	if not peer or refuse:contains(peer) then
		origin.send(st.error_reply(stanza, "wait", "internal-server-error", "refused by the test"));
		return true;
	end
	local before = archive:summary(origin.username, { with = jid_bare(peer) });
	local count = 0;
	if before then for _, n in pairs(before.counts or {}) do count = count + n; end end
	local ok, err = archive:delete(origin.username, { with = jid_bare(peer) });
	if not ok then
		origin.send(st.error_reply(stanza, "wait", "internal-server-error", tostring(err)));
		return true;
	end
	origin.send(st.reply(stanza):tag("query", { xmlns = "zumi:mam-delete" })
		:text_tag("peer", peer):text_tag("value", tostring(count)));
	return true;
end);

-- Keyed appends to the internal store cost more the longer the archive grows, and Prosody
-- serves one event at a time: the entries go in slices of 20, each slice a timer of its own,
-- so the server keeps answering pings and other clients while a long fill runs.
module:hook("iq-set/host/zumi:test-mam-fill:fill", function(event)
	local origin, stanza = event.origin, event.stanza;
	local fill = stanza.tags[1].attr;
	local user, with = fill.user, fill.with;
	local base = tonumber(fill.base);
	local step = tonumber(fill.step or "1");
	local own = user .. "@" .. module.host;
	local n, last = tonumber(fill.first), tonumber(fill.last);
	local function slice()
		local stop = math.min(last, n + 19);
		for i = n, stop do
			local message = st.message({ type = "chat", from = with .. "/phone", to = own, id = string.format("m%03d", i) })
				:text_tag("body", "message " .. i);
			archive:append(user, fill.keys ~= "none" and string.format("a%03d", i) or nil, message, base + i * step, with);
		end
		n = stop + 1;
		if n <= last then
			module:add_timer(0, slice);
		else
			origin.send(st.reply(stanza));
		end
	end
	slice();
	return true;
end);
