#include "run/move/way_back.h"

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "run/journal/plan.h"
#include "run/state.h"
#include "config/base_files.h"
#include "run/move/base_mover.h"
#include "run/move/back_acts.h"
#include "run/run_log.h"

Same SameSource(const platform::FileState& then, const platform::FileState& now) {
  if (then.birth == 0 || now.birth == 0) return Same::kCannotTell;
  return then.id == now.id && then.birth == now.birth ? Same::kYes : Same::kNo;
}

Found Locate(const RunPlan& plan, const AreaPlan& area, std::size_t f, int* code) {
  const FilePlan& file = area.files[f];
  *code = 0;
  if (!file.sourceFound || file.targetTaken || file.onItself || file.lookupCode != 0)
    return Found::kNothingToDo;
  std::string from = FromPath(file);
  std::string to = ToPath(file);
  platform::FileState atOld, atNew;
  *code = platform::StatPath(from, &atOld);
  if (*code == 0) *code = platform::StatPath(to, &atNew);
  if (*code != 0) return Found::kError;
  // The file existed before the run and every step keeps it under one of
  // its names: at neither, something else took it away.
  if (!atNew.exists) return atOld.exists ? Found::kNothingToDo : Found::kMissing;
  if (!atOld.exists) return Found::kAtNewPlace;
  // Under both names as one file: a rename by link and unlink cut short.
  bool oneDevice = atOld.volume == atNew.volume;
  if (oneDevice && atOld.id == atNew.id) return Found::kUnderBothNames;
  // The original at the old place, by the identity the journal recorded,
  // and the run's copy at the new: on one device the new name goes while
  // the two hold the same bytes. A rename keeps the file: any other file
  // at the old place was made there since.
  bool original = SameSource(SourceOf(plan, area.files[f]), atOld) == Same::kYes;
  if (oneDevice)
    return original && platform::SameContents(from, to) ? Found::kUnderBothNames
                                                        : Found::kTakenAgain;
  // Across devices one of two files goes only where the other holds its
  // bytes: an identity alone is no proof (a snapshot put back holds the
  // original's inode number and birth time, and older bytes). The original
  // by identity with other bytes than the copy's cannot be told from it:
  // written to since, or an older file under its identity.
  if (platform::SameContents(from, to)) return Found::kUnderBothNames;
  return original ? Found::kCannotTell : Found::kTakenAgain;
}

int SyncDirectories(const std::set<std::string>& directories) {
  for (const std::string& directory : directories)
    if (int code = platform::SyncDirectory(directory); code != 0) return code;
  return 0;
}

namespace {

// Whose moves are played back: this run's, which knows the files it moved
// and holds handles of their directories, or a killed run's, whose every
// planned file may have moved and whose directories recovery has checked.
enum class Way { kThisRun, kKilledRun };

// What one playback has found out about the directories of this run's
// moves: whether each path still names the directory the run began with.
struct Directories {
  const RunPlan* plan = nullptr;
  std::vector<std::pair<std::uint32_t, bool>> known;
};

bool PathShows(Directories* directories, std::uint32_t id) {
  for (const auto& [known, shows] : directories->known)
    if (known == id) return shows;
  bool same = true;
  auto then = directories->plan->directories.find(id);
  if (then != directories->plan->directories.end() &&
      platform::StillDirectory(DirectoryName(id), then->second, &same) != 0)
    same = false;
  directories->known.emplace_back(id, same);
  return same;
}

// Whether both directories of a file's move are where their paths say.
bool Reachable(Directories* directories, const FilePlan& file) {
  return PathShows(directories, file.fromDir) && PathShows(directories, file.toDir);
}

// Where file f of the area is for the playback, with one more look when
// the first fails, as a move back gets one more try. This run looks only
// for the files it moved; one whose directory was renamed away, replaced
// or mounted over since goes back through the run's handle of it, where
// no path shows it.
Found Where(const AreaPlan& area, std::size_t f, Way way, Directories* directories,
            int* code) {
  *code = 0;
  if (way == Way::kThisRun) {
    if (!area.files[f].moved) return Found::kNothingToDo;
    const FilePlan& file = area.files[f];
    if (!PathShows(directories, file.fromDir) || !PathShows(directories, file.toDir))
      return Found::kAtNewPlace;
  }
  Found found = Locate(*directories->plan, area, f, code);
  return found == Found::kError ? Locate(*directories->plan, area, f, code) : found;
}

// One area's playback: where each of its files was found, and what came
// of putting back those that are not at their old place only.
struct AreaBack {
  AreaPlan* area = nullptr;
  Found found[kMostBaseFiles] = {};
  int codes[kMostBaseFiles] = {};  // Locate's for kError, else the put-back's
  bool whole = true;  // every file found where it can be put back
};

// Finds the area's files; when every one can be put back, removes the new
// names of those under both, and adds the files at the new place to
// files, newest first. The moves back come later, in a batch with other
// areas' (MoveFilesBack).
void PrepareArea(AreaPlan* area, Way way, Directories* directories, AreaBack* back,
                 std::vector<FileBack>* files) {
  back->area = area;
  for (std::size_t f = 0; f < area->fileCount; ++f) {
    Found found = Where(*area, f, way, directories, &back->codes[f]);
    back->found[f] = found;
    if (found == Found::kError || found == Found::kTakenAgain || found == Found::kMissing ||
        found == Found::kCannotTell)
      back->whole = false;
  }
  if (!back->whole) return;
  for (std::size_t f = area->fileCount; f-- > 0;) {
    if (back->found[f] == Found::kAtNewPlace) files->push_back({&area->files[f], 0});
    if (back->found[f] != Found::kUnderBothNames) continue;
    Require(Act::kMoveFile);
    back->codes[f] = platform::RemovePath(ToPath(area->files[f]));
  }
}

// Takes what came of one area's files, the codes of those moved back
// gathered at *next on: with report, what Locate found first, then each
// file that did not go back, newest first, under its current name. An
// area with a file that cannot be put back is left whole where it is.
// Clears the moved flag of each file that is back; a file this run moved
// that is at its old place only is back. Gives whether any file went back
// (or copies of a failed area were taken away again); *whole is false
// when a file stays at its new place.
bool TakeArea(const RunPlan& plan, AreaBack* back, unsigned type, bool report,
              Directories* directories, const FileBack** next, bool* whole) {
  AreaPlan& area = *back->area;
  PathField newField = NewPathField(plan.newPath, area.oldField);
  for (std::size_t f = 0; f < area.fileCount && report; ++f) {
    std::string newName = BaseFileName(newField.bytes, type, f);
    if (back->found[f] == Found::kError) LogLine(Join({MoveErrorText(back->codes[f]), newName}));
    if (back->found[f] == Found::kTakenAgain)
      LogLine(Join({"*** Old place taken again: ", BaseFileName(area.oldField, type, f),
                    " (the moved file is ", newName, ")."}));
    if (back->found[f] == Found::kCannotTell)
      LogLine(Join({"*** Cannot tell which is the base: ", BaseFileName(area.oldField, type, f),
                    " is the original by its identity, with other bytes than ", newName,
                    "; both are kept."}));
    if (back->found[f] == Found::kMissing)
      LogLine(Join({"*** Found at neither place: ", BaseFileName(area.oldField, type, f), " and ",
                    newName, " (a disk not mounted?)"}));
  }
  bool anyBack = area.copiesDropped;
  area.copiesDropped = false;
  if (!back->whole) {
    *whole = false;
    return anyBack;
  }
  for (std::size_t f = area.fileCount; f-- > 0;) {
    Found found = back->found[f];
    bool wasMoved = area.files[f].moved;
    int code = 0;
    if (found == Found::kAtNewPlace) code = (*next)++->code;
    else if (found == Found::kUnderBothNames) code = back->codes[f];
    if (code != 0) {
      // A file that waits in a directory its path no longer shows is
      // counted with the others there (NameUnreachable), not named.
      if (report && Reachable(directories, area.files[f]))
        LogLine(Join({MoveErrorText(code), BaseFileName(newField.bytes, type, f)}));
      *whole = false;
      continue;
    }
    area.files[f].moved = false;
    anyBack = anyBack || wasMoved || found == Found::kAtNewPlace;
  }
  return anyBack;
}

bool AnyOnOneVolume(const AreaPlan& area) {
  for (std::size_t f = 0; f < area.fileCount; ++f)
    if (OnOneVolume(area.files[f])) return true;
  return false;
}

// The one playback: plays back the areas [0, count), newest first, the
// files of as many areas as a batch takes moved back at once. This run
// passes over an area it has nothing of to take back; a killed run's
// every area gets its old path field in table, with its line. A table
// names each area that had files moved back with " moved back." (with
// report). *whole is false when a file stays at its new place, *anyBack
// set when any area had a file go back. A stop signal ends a killed run's
// undo between batches: gives the number of areas not yet played back.
std::size_t Play(AreaPlan* areas, std::size_t count, const RunPlan* plan, const AreaTable* table,
                 Way way, bool report, bool* whole, bool* anyBack) {
  Require(Act::kMoveFile);
  *whole = true;
  Directories directories{plan, {}};
  std::vector<AreaBack> backs;
  std::vector<FileBack> files;
  for (std::size_t i = count; i > 0;) {
    backs.clear();
    files.clear();
    bool stopped = false;
    while (i > 0 && files.size() + kMostBaseFiles <= kWindowFiles) {
      if (way == Way::kKilledRun && platform::StopSignal() != 0) {
        stopped = true;
        break;
      }
      AreaPlan& area = areas[--i];
      if (way == Way::kThisRun && !AnyMoved(area) && !area.copiesDropped) continue;
      PrepareArea(&area, way, &directories, &backs.emplace_back(), &files);
      // Renames gain nothing from a batch: a signal during them is obeyed
      // after their area.
      if (AnyOnOneVolume(area)) break;
    }
    MoveFilesBack(files.data(), files.size());
    const FileBack* next = files.data();
    for (AreaBack& back : backs) {
      unsigned char* record = table != nullptr ? AreaRecord(*table, back.area->index) : nullptr;
      unsigned type = record != nullptr ? RecordBaseType(record) : back.area->baseType;
      bool areaBack = TakeArea(*plan, &back, type, report, &directories, &next, whole);
      *anyBack = *anyBack || areaBack;
      if (way == Way::kThisRun) {
        if (areaBack && report && record != nullptr)
          LogLine(StatusLine(RecordName(record), " moved back."));
        continue;
      }
      bool restored = std::memcmp(record + kPathAt, back.area->oldField, kPathWidth) != 0;
      Require(Act::kChangeRecord);
      std::memcpy(record + kPathAt, back.area->oldField, kPathWidth);
      if (areaBack)
        LogLine(StatusLine(RecordName(record), " moved back."));
      else if (restored)
        LogLine(StatusLine(RecordName(record), " path restored."));
    }
    if (stopped) return i;
  }
  return 0;
}

}  // namespace

bool MoveAreaBack(AreaPlan* area, bool report) {
  Require(Act::kMoveFile);
  bool whole = true, anyBack = false;
  Play(area, 1, &ThePlan(), nullptr, Way::kThisRun, report, &whole, &anyBack);
  return anyBack;
}

void MoveRunBack(RunPlan* plan, const AreaTable& table, bool report) {
  Require(Act::kMoveFile);
  bool whole = true, anyBack = false;
  Play(plan->areas.data(), plan->areas.size(), plan, &table, Way::kThisRun, report, &whole,
       &anyBack);
}

bool NameUnreachable(const RunPlan& plan) {
  Directories directories{&plan, {}};
  std::map<std::uint32_t, std::int64_t> waiting;
  for (const AreaPlan& area : plan.areas)
    for (std::size_t f = 0; f < area.fileCount; ++f) {
      const FilePlan& file = area.files[f];
      if (!file.moved) continue;
      if (!PathShows(&directories, file.toDir)) ++waiting[file.toDir];
      else if (!PathShows(&directories, file.fromDir)) ++waiting[file.fromDir];
    }
  for (const auto& [directory, count] : waiting)
    LogLine(Join({"*** Cannot reach ", platform::LocalName(DirectoryName(directory)),
                  ": ", DecimalText(count), " files of the run wait to go back."}));
  return !waiting.empty();
}

std::size_t UndoKilledRun(RunPlan* plan, AreaTable* table, bool* whole) {
  Require(Act::kMoveFile);
  Require(Act::kChangeRecord);
  bool anyBack = false;
  return Play(plan->areas.data(), plan->areas.size(), plan, table, Way::kKilledRun, true, whole,
              &anyBack);
}
