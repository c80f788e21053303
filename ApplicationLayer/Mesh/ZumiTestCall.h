#pragma once
// The test call to the user the service's test responder named (the demo contact with the echo
// demo off).
#include <string>

// Calls the test user at a camera quality of Medium at most: a higher quality of the main camera
// is lowered for the call and given back once that user's call has ended; the user's stored
// choice is never changed. A later test call takes over the giving back.
void CallTestUser(const std::string& account);
