#pragma once
// A pack that ends before its last field comes from a faulty or hostile peer: it is
// logged and cleared, so that nothing acts on half of it, and the reader reports it.
#include <string>
#include <utility>

#include "Network/ZumiPackReader.h"
#include "Tools/Debug/zumiLog.h"

// Runs the pack's field reads; on a short pack logs `what` and resets the fields to a
// fresh pack's. The reader has marked itself failed, so ZumiPackData::ReadFrom answers
// false and the caller drops the pack.
template <class Pack, class Fields>
void ZumiReadPackFields(Pack& pack, ZumiPackReader& reader, const char* what, Fields&& fields) {
    try {
        std::forward<Fields>(fields)();
    } catch (const ZumiPackReader::ReadDataError&) {
        zumiLog(std::string(what) + " - short pack dropped", 1);
        pack.ClearFields();
    }
}
