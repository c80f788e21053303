-- Test-only Prosody module: rosters in place before any client signs in (written before the
-- ready file, so a test starts with them).
--   test_rosters = { alice = { bob = "both"; mallory = "both" }; bob = { alice = "both" } }   -- on the VirtualHost
-- An item may name groups after its subscription: carol = { "both", "Team", "Family" }, and
-- give the item's name: carol = { "both", name = "Carol" }.
local rostermanager = require "core.rostermanager";

local rosters = module:get_option("test_rosters", {});

module:hook_global("server-started", function ()
	for user, items in pairs(rosters) do
		local roster = rostermanager.load_roster(user, module.host);
		for contact, item in pairs(items) do
			local subscription, groups, name = item, {}, nil;
			if type(item) == "table" then
				subscription = item[1];
				name = item.name;
				for i = 2, #item do groups[item[i]] = true; end
			end
			roster[contact .. "@" .. module.host] = { subscription = subscription, groups = groups, name = name };
		end
		if not rostermanager.save_roster(user, module.host, roster) then
			module:log("error", "test roster of %s not saved", user);
		end
	end
end, 10);
