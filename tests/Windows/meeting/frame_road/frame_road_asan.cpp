// GStreamer's start-up makes GLib drop its first quark table, which the exit leak check would
// report: the table is kept out of it.
#include "support/GLibQuarkTable.h"

static const bool kGLibQuarkTableKept = zumi_test::KeepGLibQuarkTable();
