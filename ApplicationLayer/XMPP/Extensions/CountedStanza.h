#pragma once
// Sending a stanza built as a tag so that stream management counts it.
//
// gloox's send(Tag*) writes the tag and forgets it: not counted, not kept for a resumed stream.
// The server counts it all the same, so its acknowledgements run ahead of gloox's count by every
// such stanza: gloox then drops stanzas the server has not handled yet as acknowledged (a stream
// lost right then loses them) and the own count stays below the server's for the stream's life.
// Every stanza built as a tag goes through here; only nonzas go as bare tags or text.
#include <memory>

namespace gloox {
class ClientBase;
class Tag;
}  // namespace gloox

namespace XMPP {

// Sends `stanza` (a message, presence or IQ element) on `client`, counted and kept until the
// server acknowledges it, as gloox's typed stanzas are; nothing is added to it.
void SendCountedStanza(gloox::ClientBase& client, std::unique_ptr<gloox::Tag> stanza);

}  // namespace XMPP
