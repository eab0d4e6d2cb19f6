/* SPDX-License-Identifier: MIT */
// quillon-run --list-ports: the machine's serial devices and the port
// numbers mapped to them.
#ifndef QUILLON_PORTLISTING_H
#define QUILLON_PORTLISTING_H

#include <string>

namespace quillon {

// The listing, from the devices present, QUILLON_COM<n>, the port map and
// the default devices of the port numbers.
std::string portListing();

}  // namespace quillon

#endif  // QUILLON_PORTLISTING_H
