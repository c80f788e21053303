#pragma once
// The clinic dashboard becomes the main window's clinic page.
void RegisterClinicPage();
