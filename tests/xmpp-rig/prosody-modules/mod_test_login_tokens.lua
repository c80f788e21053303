-- Test-only Prosody module: the service's renewable sign-in token pairs.
--   A token request (IQ get, zumi:login-token) without a pair, or with a pair this server issued
--   and has not dropped, gets a new pair; any other pair gets <error>unknown token</error>.
--   An invalidation (IQ set, zumi:invalidate-token) drops the pair it names.
--   test_login_tokens = { "token series"; … }   -- pairs valid from the start (on the VirtualHost)
-- The pairs it knows are shared with mod_auth_test_tokens, which signs an account in with one
-- issued to it (each pair maps to its account, or to true for the configured ones).
-- Logged at info level, never with the values: "test_login_tokens: issued pair <n>",
-- "test_login_tokens: invalidated a pair", "test_login_tokens: unknown pair".
local st = require "util.stanza";
local uuid = require "util.uuid";

local known = module:shared("known");
for _, pair in ipairs(module:get_option("test_login_tokens", {})) do known[pair] = true; end
local issued = 0;

local function pair_of(query)
	return (query:get_child_text("token") or "") .. " " .. (query:get_child_text("series") or "");
end

module:hook("iq-get/host/zumi:login-token:query", function (event)
	local origin, stanza = event.origin, event.stanza;
	local old = pair_of(stanza.tags[1]);
	local reply = st.reply(stanza):tag("query", { xmlns = "zumi:login-token" });
	if old ~= " " and not known[old] then
		module:log("info", "test_login_tokens: unknown pair");
		origin.send(reply:text_tag("error", "unknown token"));
		return true;
	end
	issued = issued + 1;
	local token, series = "tok-" .. uuid.generate(), "ser-" .. uuid.generate();
	known[token .. " " .. series] = origin.username or true;
	module:log("info", "test_login_tokens: issued pair %d", issued);
	origin.send(reply:text_tag("token", token):text_tag("series", series));
	return true;
end);

module:hook("iq-set/host/zumi:invalidate-token:query", function (event)
	local pair = pair_of(event.stanza.tags[1]);
	if known[pair] then
		known[pair] = nil;
		module:log("info", "test_login_tokens: invalidated a pair");
	else
		module:log("info", "test_login_tokens: unknown pair");
	end
	event.origin.send(st.reply(event.stanza));
	return true;
end);
