#pragma once
// What the data hub asks of the application: the origins of the account's clinic platforms,
// which may read the vitals, and the box that says a device was found.
void RegisterDataHub();
