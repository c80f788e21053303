#pragma once
// What the data hub asks of the application: the box that says a device was found. (The
// origins that may read the vitals come from the clinic page.)
void RegisterDataHub();
