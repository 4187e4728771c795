#pragma once
// Keeps the process's collection on disk: every change is recorded in the journal before anyone
// is told of it, the store is rebuilt at load from stashwell.xml and the journal records newer
// than the file, a store that fell behind the journal catches up before it writes, and every full
// write of stashwell.xml is made under the journal lock from a store that holds every recorded
// change, so no process ever writes an older collection over a newer one. Main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collection/CollectionJournal.h"

namespace stashwell {

class CCollectionStore;

// Records `change` in the journal of the process's collection; its sequence number in the one
// order of all processes, or 0 when it could not be written (WriteProblem says why, and the
// change must not be applied nor shown).
std::uint64_t RecordCollectionChange(const CollectionChange& change);
// Records `changes` as one batch, which is in the journal whole or not at all (also after a crash
// while it was written): the sequence number of the first (the others follow it in order), or 0
// when it could not be written (WriteProblem says why; none of them must be applied nor shown).
std::uint64_t RecordCollectionChanges(const std::vector<CollectionChange>& changes);
// The last sequence number the process's store holds (0 before any).
std::uint64_t StoreAppliedThrough();
// Marks `sequence` as applied to the process's store (a change it applied itself).
void NoteStoreApplied(std::uint64_t sequence);
// Applies to the process's store every journal record newer than what it holds and older than
// `before` (0: all), in order; returns those records (so that the panels can be told). When the
// journal no longer holds what the store misses (it was written into the file meanwhile) the
// store is read again from the file.
std::vector<JournalRecord> CatchUpProcessStore(std::uint64_t before = 0);
// Writes the process's store in full under the journal lock, after catching up, and drops the
// journal records the file now holds. False (WriteProblem says why) when it could not.
bool SaveProcessStore();
// Answers another process's request to save (its panel opens, or its store is about to be read):
// while the journal is written the file and the journal together hold every change, which is
// what a process reads, so the journal is only flushed; a full write only when the journal
// cannot be written. False when that write failed.
bool AnswerSaveRequest();
// True when the journal holds changes that stashwell.xml does not (a full write is due).
bool FileBehindJournal();
// Records and applies a change no notice carries (a first-run mark removed): false, nothing
// changed, when the disk refused it.
bool ClearFirstRunMark(const std::string& name);
// Runs `work` while holding the collection's import lock, which processes take in turn, so that
// a once-per-collection step (the favourites import) runs once whichever process comes first.
// The process's store has caught up with the journal when `work` starts.
void WithImportLock(const std::function<void()>& work);
// Waits until every recorded change is flushed to the disk.
void FlushCollectionJournal();
// Closes the process's journal (it opens again at the next change): what waits in its shared
// front goes into the file, and the last process out removes the front.
void CloseCollectionJournal();

// Why the collection cannot be written, in words for the reader; empty while it can.
const std::string& CollectionWriteProblem();
// Told when the write problem appears or goes away (with the new text).
int AddWriteProblemObserver(std::function<void(const std::string&)> observer);
void RemoveWriteProblemObserver(int id);
// Told after the process's store was read again (panels refill from it).
int AddStoreReloadObserver(std::function<void()> observer);
void RemoveStoreReloadObserver(int id);

// Replays the journal into a store that was just loaded from `directory` (the process's store at
// its load, a tool's read-only store); the last sequence it then holds.
std::uint64_t ReplayJournal(CCollectionStore& store, CollectionJournal* journal);

// For the process's store: before its load, makes sure a collection file exists (the first of
// several processes starting on none writes the fresh one); after it, replays the journal.
void PrepareCollectionFile(const std::string& directory);
void AfterProcessStoreLoad(CCollectionStore& store);

// Watches stashwell.xml for a replacement from outside (another tool, a restore, a hand edit):
// the store is then read again from the new file, the journal's changes that the file lacks are
// applied on top, the panels refill, and the file is written with them. Started by the first load.
void WatchCollectionFile();

}  // namespace stashwell
