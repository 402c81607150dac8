// Closing the last descriptor of a file that has been renamed over or
// removed frees its blocks there and then: for a 450 MB recording on ext4
// that is 0.15-0.45 s. The stop of a recording keeps the fragmented file
// open across the rename that replaces it and hands the descriptor here, so
// the freeing happens on a thread of its own, after the playable file is in
// place.
#pragma once

#include "support/unique_fd.h"

namespace zuvor::video {

// Closes `fd` on the closing thread (started on first use, joined at exit;
// whatever is still queued then is closed by the exit).
void close_later(UniqueFd fd);

// Waits until everything handed to close_later so far is closed.
void wait_for_deferred_closes();

}  // namespace zuvor::video
