// A stored snapshot written out as a folder that any browser shows without the network.
//
// The folder:
//   index.html              the snapshot's page (index.EXT when the page is not HTML)
//   files/NNN-NAME.EXT      every other resource the snapshot stored and loaded: frames, style
//                           sheets, images. NNN counts from 001 in the snapshot's order; NAME is
//                           the last segment of the URL without its extension, each run of bytes
//                           outside A-Z a-z 0-9 . _ - turned into one "_" (at most 40 bytes,
//                           leading dots removed, "file" when nothing is left); EXT
//                           comes from the stored media type (html, css, png, ...; "bin" when
//                           unknown), never from the URL, so only HTML that was cleaned below
//                           ends in .html.
// No name is taken from a page or URL as a path: every name is generated, and files are created
// only below the folder, never through a symbolic link and never over an existing file.
//
// HTML files: references to stored resources point to the local files, other relative references
// are made absolute (offline/LinkRewriting.h); scripts, handler attributes and BASE elements are
// taken out and a Content-Security-Policy META element forbids scripts, plugins and form
// submission. Style sheets get their url() and @import references rewritten. SVG images lose
// their scripts. Everything else is written as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collection/ContentManagers.h"
#include "platform/Exceptions.h"

namespace twk {

class ESnapshotExportError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

struct TSnapshotExportResult {
  std::string MainFile;   // path of the page's file (Dir + "/index.html")
  // Stored URLs left out because their recorded content is missing from the collection file.
  std::vector<std::string> Missing;
};

// Writes the snapshot into Dir, which must not exist (its parent must) or be an empty folder.
// With Highlight, the style marker of every HTML file becomes the highlight style, so new text
// shows in colour; without, the marker (a comment) stays. Throws ESnapshotExportError for an
// unusable Dir or a failed write, TSnapshotManagerException when the page itself is missing;
// nothing is written then, or (for a failed write) what was written stays for inspection.
TSnapshotExportResult ExportSnapshot(TSnapshotManager& Manager, const TSnapshot& Snapshot, const std::string& Dir,
                                     bool Highlight);

}  // namespace twk
