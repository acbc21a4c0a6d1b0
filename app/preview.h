// The preview of a run: what pathhop given the same arguments would do,
// found without changing anything.
#ifndef PATHHOP_APP_PREVIEW_H_
#define PATHHOP_APP_PREVIEW_H_

#include <string>
#include <vector>

// Whether the arguments ask for a preview rather than a listing: one of
// them has an option's form (/X or -X, with no further '/' or '\', so that
// a file name such as /srv/fido/keelpost.cfg still lists).
bool WantsPreview(const std::vector<std::string>& args);

// The usage screen of pathhop-list.
void ShowListUsage();

// Shows what a run with these arguments would do. Gives 0 when that run
// would change every selected area without a stop or a put-back, 1 when
// it would not, 2 when keelpost.cfg cannot be opened, and 3 when without
// /M it would go through but leave an area's base at its old path, its
// new path holding none (was /M meant?).
int Preview(const std::vector<std::string>& args);

#endif  // PATHHOP_APP_PREVIEW_H_
