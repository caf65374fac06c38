// Reaching a file by its full path so that nothing of another user's decides where the way leads:
// the one way by which the statistics library's loader, the deletions, the log's opener and the
// lock's folder reach what they trust, open or delete.
//
// The walk starts at "/" and takes one part of the path at a time through descriptors, never
// letting the system follow a link: it reads each link itself and goes on along what it names. It
// checks every step by what fstat tells of the descriptor in hand, so that what it checked is what
// it goes on from:
//   - a link belongs to the user or to root;
//   - a folder belongs to the user or to root, and nobody else may write to it (the user's private
//     group counts as the user, see OnlyOwnerMayWrite), unless the folder is sticky: then what is
//     taken from it (a folder, a link, the last part) belongs to the user or to root, which its
//     sticky bit keeps others from replacing.
// The caller then acts only through the descriptors it is handed. A run whose own uid is the
// overflow uid (see UserOrRoot) can tell nothing as its own, and every walk refuses.
//
// The walk makes account lookups (see IsPrivateGroup) for a folder or a file that its group may
// write to, and only for those.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/file.h"

namespace platform::posix {

// A checked folder and the name, in it, of the last part of the path: no slash, never "." or "..".
struct CheckedPlace {
  File folder;
  std::string name;
};

// Walks to the folder that holds the last part of `path`, which itself is neither followed nor
// looked at. A relative path goes from the current folder, by that folder's own path from "/",
// which is walked and checked too. Returns 0 with `place` filled in, or the error: EACCES when a
// step is not to be trusted, ELOOP after too many links, or the error of a step that failed.
int WalkToFolder(const std::string& path, CheckedPlace* place);

// Walks to the file at `path`, following a link in its last part too, and opens it for reading: only a plain
// file that belongs to the user or to root and that nobody else may write to. Returns 0 with `file` holding
// the descriptor, or the error as WalkToFolder does (and EACCES for a file that is not such a file).
int OpenCheckedFile(const std::string& path, File* file);

// Whether the entry that `info` tells of, taken from a checked folder, belongs to the user or to
// root: what the walk asks of a sticky folder's entries, and what the callers ask of the last part.
bool OwnEntry(const struct stat& info);

}  // namespace platform::posix
