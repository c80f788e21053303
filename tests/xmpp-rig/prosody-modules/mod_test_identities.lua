-- Test-only Prosody module: adds service-discovery identities to the host's own disco#info, as
-- a conference deployment's modules announce their components (the breakout-rooms and room
-- metadata components name themselves in the identity's name).
--   modules = { "test_identities" }
--   test_identities = { { "component", "breakout_rooms", "breakout.localhost" } }
for _, identity in ipairs(module:get_option("test_identities", {})) do
	module:add_identity(identity[1], identity[2], identity[3]);
end
