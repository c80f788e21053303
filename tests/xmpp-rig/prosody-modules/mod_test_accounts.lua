-- Test-only Prosody module: creates the host's test accounts when the server has started,
-- then writes the ready file the test launcher waits for (after it the ports are open and
-- every account exists).
--   test_accounts = { alice = "alicepw"; bob = "bobpw" }   -- on the VirtualHost
--   test_ready_file = "/tmp/…/ready"                        -- on the VirtualHost
local usermanager = require "core.usermanager";

local accounts = module:get_option("test_accounts", {});
local ready_file = module:get_option_string("test_ready_file");

-- The accounts come first and the ready file last, so that hooks in between (the test rosters)
-- find every account in place and a test finds their work done.
local created = false;

module:hook_global("server-started", function ()
	for user, password in pairs(accounts) do
		local ok, err = usermanager.create_user(user, password, module.host);
		if not ok then
			module:log("error", "test account %s not created: %s", user, tostring(err));
			return;
		end
	end
	created = true;
end, 100);

module:hook_global("server-started", function ()
	if created and ready_file then
		local f = assert(io.open(ready_file, "w"));
		f:write("ready\n");
		f:close();
	end
end, -100);
