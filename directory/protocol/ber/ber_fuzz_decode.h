// Shared by the codec's fuzz targets: decodes an LDAPMessage the way the
// server's request decoders and the client classes do, through ber_scanf,
// ber_peek_tag, ber_skip_tag and ber_first_element / ber_next_element, and
// frees everything it decoded.
//
// Thread-safety: none needed (fuzz targets are single-threaded).
#pragma once

#include "directory/protocol/ber/ber.h"

namespace qx::ber::fuzz {

// Routes the codec's traces to a sink that drops them, so dumps still run.
void QuietTraces();

// Decodes the contents of an LDAPMessage (message id first), as ber_get_next
// leaves them in "ber", in the plain and the 3.0 framing.
void DecodeMessageBody(BerElement* ber);

// Decodes "ber" from its start as a whole LDAPMessage and then with a range of
// single format letters.
void DecodeElement(BerElement* ber);

}  // namespace qx::ber::fuzz
