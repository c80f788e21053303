-- Test-only Prosody auth provider: an account signs in with its password or, in its place, with
-- a token pair ("token series") that mod_test_login_tokens issued to that account and has not
-- dropped, as the service takes a kept sign-in. Since an account then has more than one secret,
-- only SASL PLAIN is offered (the test server requires TLS first).
--   authentication = "test_tokens"
-- Logged at info level, never with the values: "auth_test_tokens: signed in with a token pair".
local new_sasl = require "util.sasl".new;
local saslprep = require "util.encodings".stringprep.saslprep;
local secure_equals = require "util.hashes".equals;

local accounts = module:open_store("accounts");
-- The pairs mod_test_login_tokens knows: pair -> the account it was issued to (true: any).
local known = module:shared("/" .. module.host .. "/test_login_tokens/known");

local provider = {};

function provider.test_password(username, password)
	local credentials = accounts:get(username);
	if not credentials then return nil, "Auth failed. Invalid username or password."; end
	local prepared = saslprep(password);
	if prepared and credentials.password and secure_equals(prepared, saslprep(credentials.password)) then
		return true;
	end
	local owner = known[password];
	if owner == true or owner == username then
		module:log("info", "auth_test_tokens: signed in with a token pair");
		return true;
	end
	return nil, "Auth failed. Invalid username or password.";
end

function provider.set_password(username, password)
	local account = accounts:get(username);
	if not account then return nil, "Account not available."; end
	account.password = saslprep(password);
	return accounts:set(username, account);
end

function provider.user_exists(username)
	if not accounts:get(username) then return nil, "Auth failed. Invalid username"; end
	return true;
end

function provider.users() return accounts:users(); end

function provider.create_user(username, password)
	local prepared = saslprep(password);
	if not prepared then return nil, "Password fails SASLprep."; end
	return accounts:set(username, { password = prepared });
end

function provider.delete_user(username) return accounts:set(username, nil); end

function provider.get_sasl_handler()
	return new_sasl(module.host, {
		plain_test = function(_, username, password)
			return provider.test_password(username, password) == true, true;
		end,
	});
end

module:provides("auth", provider);
