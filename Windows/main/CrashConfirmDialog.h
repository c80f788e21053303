#pragma once
// The question a crashed client asks before it is restarted ("Application Error" with its
// Restart button), run in a process of its own. Returns 0 when the user chose Restart, 1
// when the question could not be shown (no desktop, or one nobody sees) or was dismissed.
int AskToRestartAfterCrash(int argc, char** argv);
