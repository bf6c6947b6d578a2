/*
 * Snapshots a session's folder when its agent starts and at turn boundaries, and answers list,
 * diff, revert and undo requests from those trees. Status calls flip a flag under mu_ and queue
 * the snapshot, while commands work on the calling thread. Both meet in the session's folder, at
 * baselines.json and the snapshot store, under that session's lock. Listing, diff, revert and
 * totals share compare, which picks a base tree for the scope, finds or takes the current tree and
 * lists the differences.
 */
#include "shell/changes/changes_service.hpp"

#include <algorithm>
#include <exception>

#include "engine/file_io.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/store.hpp"
#include "engine/threads.hpp"
#include "engine/utf8.hpp"
#include "shell/changes/answers.hpp"
#include "shell/changes/path_guard.hpp"
#include "shell/changes/restore.hpp"
#include "shell/changes/snapshot_store.hpp"
#include "shell/run_program.hpp"

namespace pavora::shell::changes {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoGit = "git was not found on the PATH";
constexpr const char* kNoSession = "Session not found";

bool valid_scope(const std::string& scope) {
  return scope == "session" || scope == "turn" || scope == "branch";
}

// Strips line ends only, since a path printed by git may itself end in a space.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A read-only question to the user's repository, with its hooks and monitors kept out.
std::optional<std::string> ask_repository(const Git& git, const fs::path& dir,
                                          std::vector<std::string> args) {
  // The -c settings must stand before the subcommand; they override the repository's configuration
  // for this one run.
  std::vector<std::string> all = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = run_git(git, dir, all);
  if (!out.ok) return std::nullopt;
  return trimmed(out.out);
}

}  // namespace

// ---- ChangesService -----------------------------------------------------------------------

struct ChangesService::Compared {
  std::string error;  // non-empty: the answer is a failure
  std::string note;   // why there is nothing to compare yet
  std::optional<SnapshotStore> store;
  // Stays default-made when no record was read or the record is of another folder.
  Baselines baselines;
  std::string base;
  // Filled early with turn_end when a finished turn is shown; otherwise compare takes a new
  // snapshot for it.
  std::string now;
  std::vector<FileChange> files;
  std::vector<std::string> notes;
};

ChangesService::ChangesService(std::weak_ptr<engine::AppHandle> app,
                               std::weak_ptr<engine::AppState> state, std::optional<Git> git,
                               fs::path root)
    : app_(std::move(app)),
      state_(std::move(state)),
      git_(std::move(git)),
      root_(std::move(root)) {}

ChangesService::~ChangesService() {
  // Queued jobs hold weak pointers, so one that begins now finds no service and does nothing.
  queue_->stop();
}

fs::path ChangesService::session_dir(const std::string& id) const {
  return root_ / id;
}

std::shared_ptr<std::mutex> ChangesService::session_lock(const std::string& id) {
  std::lock_guard lock(mu_);
  // Made at first use. The caller gets shared ownership, and mu_ is released before the session's
  // mutex is locked, so slow git work in one session does not hold up the others.
  auto& slot = locks_[id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Copies what is needed while sessions_mu is held, so that callers can run git without an engine
// lock. Also nullopt when the application state is already gone.
std::optional<ChangesService::SessionInfo> ChangesService::session_info(const std::string& id) {
  auto state = state_.lock();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->sessions_mu);
  for (const auto& s : state->sessions) {
    // The folder of an agent on another machine is on that machine: a folder here by the same
    // name is something else.
    if (s.internal_id == id && !s.remote) return SessionInfo{s.working_dir, s.worktree};
  }
  return std::nullopt;
}

std::string ChangesService::no_session_info(const std::string& id) {
  auto state = state_.lock();
  if (!state) return kNoSession;
  std::lock_guard lock(state->sessions_mu);
  const engine::Session* s = engine::find_session(state->sessions, id);
  if (!s || !s->remote) return kNoSession;
  return "The Changes view covers sessions on this computer for now: this session's folder is on " +
         *s->remote + ".";
}

void ChangesService::agent_started(std::string_view internal_id) {
  {
    std::lock_guard lock(mu_);
    // A newly started agent has no turn open, whatever the previous run left here.
    turn_open_[std::string(internal_id)] = false;
  }
  std::weak_ptr<ChangesService> weak = weak_from_this();
  // The id is copied because the view may not outlive this call, and the weak pointer keeps a
  // waiting job from holding the service alive.
  queue_->post([weak, id = std::string(internal_id)] {
    if (auto self = weak.lock()) self->record_start(id);
  });
}

void ChangesService::status_changed(std::string_view internal_id, engine::AgentStatus next) {
  TurnStep step;
  {
    std::lock_guard lock(mu_);
    bool& open = turn_open_[std::string(internal_id)];
    step = turn_step(open, engine::status_name(next));
    // The flag changes with the status, not when the snapshot is finished, so the next status is
    // judged correctly even while the queue lags behind.
    if (step == TurnStep::Start) open = true;
    if (step == TurnStep::End) open = false;
  }
  if (step == TurnStep::None) return;
  std::weak_ptr<ChangesService> weak = weak_from_this();
  queue_->post([weak, id = std::string(internal_id), start = step == TurnStep::Start] {
    if (auto self = weak.lock()) self->record_turn(id, start);
  });
}

void ChangesService::record_start(const std::string& id) {
  if (!git_) return;
  auto info = session_info(id);
  if (!info) return;
  auto lock = session_lock(id);
  {
    std::lock_guard guard(*lock);
    // Deleted while this waited: its folder must not come back.
    if (!session_info(id)) return;
    const fs::path file = session_dir(id) / "baselines.json";
    auto b = read_baselines(file).value_or(Baselines{});
    // A resumed agent keeps the first baseline of its folder; a turn it was in is over.
    if (b.folder == info->folder && (!b.first.empty() || !b.first_error.empty())) {
      if (b.turn_open) {
        // turn_end stays empty for the interrupted turn, so the turn scope keeps comparing its
        // start with the live folder.
        b.turn_open = false;
        write_baselines(file, b);
      }
    } else {
      SnapshotStore store(*git_, session_dir(id), info->folder);
      auto snap = store.take();
      // Everything from another folder is dropped, turns and reverts included, because those trees
      // describe different files.
      b = Baselines{};
      b.folder = info->folder;
      b.first = snap.tree;
      b.first_error = snap.error;
      b.notes = snap.notes;
      if (!snap.error.empty()) {
        engine::app_log()->warn("changes: no baseline for {}: {}", id, snap.error);
      }
      if (auto err = write_baselines(file, b)) {
        engine::app_log()->warn("changes: cannot keep the baselines of {}: {}", id, *err);
      }
      // Leaves without announcing totals, as nothing has been compared with the new baseline yet.
      return;
    }
  }
  // Called outside the guarded block because announce_totals locks the same mutex, which is not
  // recursive.
  announce_totals(id);
}

void ChangesService::record_turn(const std::string& id, bool start) {
  if (!git_) return;
  auto info = session_info(id);
  if (!info) return;
  auto lock = session_lock(id);
  {
    std::lock_guard guard(*lock);
    if (!session_info(id)) return;
    const fs::path file = session_dir(id) / "baselines.json";
    auto b = read_baselines(file);
    // Turns are added only to a record that record_start made for this same folder.
    if (!b || b->folder != info->folder) return;
    SnapshotStore store(*git_, session_dir(id), info->folder);
    auto snap = store.take();
    // The file keeps its earlier state. After a failed end snapshot it still says the turn is
    // open, so the turn scope goes on using the live folder.
    if (snap.tree.empty()) {
      engine::app_log()->warn("changes: no snapshot at a turn of {}: {}", id, snap.error);
      return;
    }
    if (start) {
      b->turn_start = snap.tree;
      // Cleared so that the end of the previous turn is not paired with the new start.
      b->turn_end.clear();
      b->turn_open = true;
    } else {
      // An end without a recorded start has no range to close, so nothing is written.
      if (b->turn_start.empty()) return;
      b->turn_end = snap.tree;
      b->turn_open = false;
    }
    if (auto err = write_baselines(file, *b)) {
      engine::app_log()->warn("changes: cannot keep the baselines of {}: {}", id, *err);
    } else if (!start) {
      // Each listing and turn stores the files it saw; what no baseline names any more goes
      // once it has added up.
      std::vector<std::string> keep = {b->first, b->turn_start, b->turn_end};
      // Revert trees are kept as well, or undo_revert would lose the content it restores.
      // Collecting waits for a successful write, since an older file could still name trees that
      // are not in this list.
      for (const auto& r : b->reverts) keep.push_back(r.tree);
      std::string error;
      if (store.collect(keep, error)) {
        engine::app_log()->info("changes: collected the unused snapshots of {}", id);
      } else if (!error.empty()) {
        engine::app_log()->warn("changes: cannot collect the snapshots of {}: {}", id, error);
      }
    }
  }
  if (!start) announce_totals(id);
}

void ChangesService::announce_totals(const std::string& id) {
  auto lock = session_lock(id);
  Json totals;
  {
    std::lock_guard guard(*lock);
    // The flag makes no difference for the session scope, which always compares with a new
    // snapshot.
    auto c = compare(id, "session", true);
    if (!c.error.empty() || !c.note.empty()) return;
    totals = totals_of(c.files);
  }
  // Sent after the session's lock is released, so nothing that runs in response has to wait for
  // this thread.
  if (auto app = app_.lock()) {
    app->emit("session-changes", Json{{"internalId", id}, {"totals", totals}});
  }
}

// With the session's lock held.
ChangesService::Compared ChangesService::compare(const std::string& id, const std::string& scope,
                                                 bool fresh_now) {
  // Ends in one of three ways: `error` is set, `note` is set because there is no baseline to
  // compare with, or `base`, `now` and `files` are filled. Callers check the first two before they
  // use the rest.
  Compared c;
  if (!valid_scope(scope)) {
    c.error = "Unknown scope: " + scope;
    return c;
  }
  if (!git_) {
    c.error = kNoGit;
    return c;
  }
  auto info = session_info(id);
  if (!info) {
    c.error = no_session_info(id);
    return c;
  }
  c.store.emplace(*git_, session_dir(id), info->folder);
  auto b = read_baselines(session_dir(id) / "baselines.json");
  // A record of another folder is ignored, as its trees say nothing about this one.
  if (b && b->folder == info->folder) c.baselines = *b;
  const Baselines& bl = c.baselines;
  c.notes = bl.notes;

  if (scope == "session") {
    if (!bl.first_error.empty()) {
      c.error = bl.first_error;
      return c;
    }
    if (bl.first.empty()) {
      c.note = "No baseline yet: the agent has not started.";
      return c;
    }
    c.base = bl.first;
  } else if (scope == "turn") {
    if (bl.turn_start.empty()) {
      c.note = "The agent has not started a turn yet.";
      return c;
    }
    c.base = bl.turn_start;
    // A finished turn is shown as it ended: with start A and end B the result is A to B, even if
    // files were edited later. While the turn is open, or when the caller asks for a fresh state,
    // `now` stays empty and a snapshot is taken below.
    if (!fresh_now && !bl.turn_open && !bl.turn_end.empty()) c.now = bl.turn_end;
  } else {
    if (!info->worktree) {
      c.error = "The session does not work in a worktree of its own.";
      return c;
    }
    const auto& wt = *info->worktree;
    std::string base = wt.base;
    if (base.empty()) {
      // With no recorded base, the branch checked out in the main repository is used. On a
      // detached HEAD the command fails, and the empty name leads to the error below.
      base = ask_repository(*git_, wt.repo, {"symbolic-ref", "--quiet", "--short", "HEAD"})
                 .value_or("");
    }
    // Git would read a name with a leading "-" as an option.
    if (base.empty() || base.starts_with("-")) {
      c.error = "The branch the worktree was made from is not known.";
      return c;
    }
    auto merge_base = ask_repository(*git_, info->folder, {"merge-base", base, "HEAD"});
    // Gives the session folder's path inside the worktree with a trailing slash, or nothing at the
    // top level.
    auto prefix = ask_repository(*git_, info->folder, {"rev-parse", "--show-prefix"});
    if (!merge_base || merge_base->empty() || !prefix) {
      c.error = "No merge base with " + base + ".";
      return c;
    }
    std::string sub = *prefix;
    while (!sub.empty() && sub.back() == '/') sub.pop_back();
    // Snapshots cover only the session's folder, so the base must be the matching subtree. The
    // prefix "packages/app/" makes this "<commit>:packages/app"; without it the whole repository
    // would be compared with one folder.
    auto tree = c.store->tree_of(sub.empty() ? *merge_base : *merge_base + ":" + sub);
    if (!tree) {
      c.error = "The merge base with " + base + " cannot be read.";
      return c;
    }
    c.base = *tree;
  }

  if (c.now.empty()) {
    auto snap = c.store->take();
    if (snap.tree.empty()) {
      c.error = snap.error;
      return c;
    }
    c.now = snap.tree;
    for (auto& n : snap.notes) {
      // A note already known from the first baseline is not listed twice.
      if (std::find(c.notes.begin(), c.notes.end(), n) == c.notes.end()) c.notes.push_back(n);
    }
  }
  std::string error;
  auto files = c.store->changes(c.base, c.now, error);
  if (!files) {
    c.error = error;
    return c;
  }
  c.files = std::move(*files);
  return c;
}

Json ChangesService::session_changes(const std::string& internal_id, const std::string& scope) {
  Compared c;
  {
    auto lock = session_lock(internal_id);
    std::lock_guard guard(*lock);
    // The lock is needed only for the comparison; `c` owns its results, so the JSON is built after
    // the release.
    c = compare(internal_id, scope, false);
  }
  if (!c.error.empty()) return failure(c.error);
  Json j = success();
  j["scope"] = scope;
  Json files = Json::array();
  for (const auto& f : c.files) files.push_back(file_json(f));
  j["files"] = std::move(files);
  j["totals"] = totals_of(c.files);
  j["note"] = c.note.empty() ? Json(nullptr) : Json(c.note);
  Json notes = Json::array();
  for (const auto& n : c.notes) notes.push_back(text(n));
  j["notes"] = std::move(notes);
  // When there is a note nothing was compared, and sending totals would wrongly report zero
  // changes.
  if (scope == "session" && c.note.empty()) {
    if (auto app = app_.lock()) {
      app->emit("session-changes", Json{{"internalId", internal_id}, {"totals", j["totals"]}});
    }
  }
  return j;
}

Json ChangesService::file_diff(const std::string& internal_id, const std::string& scope,
                               const std::string& path) {
  auto info = session_info(internal_id);
  if (!info) return failure(no_session_info(internal_id));
  if (auto problem = session_path_problem(info->folder, path)) return failure(*problem);
  auto lock = session_lock(internal_id);
  // Held until the return, because the patch is read from trees that a turn's cleanup could
  // otherwise collect in between.
  std::lock_guard guard(*lock);
  auto c = compare(internal_id, scope, false);
  if (!c.error.empty()) return failure(c.error);
  Json j = success();
  put_name(j, "path", path);
  // All keys get a default first, so that early returns have the same shape as a full diff.
  j["oldPath"] = nullptr;
  j["status"] = nullptr;
  j["binary"] = false;
  j["truncated"] = false;
  j["vanished"] = false;
  j["note"] = nullptr;
  j["hunks"] = Json::array();
  // The old name matches too, so a view that still shows a renamed file under it finds the entry.
  auto it = std::find_if(c.files.begin(), c.files.end(),
                         [&](const FileChange& f) { return f.path == path || f.old_path == path; });
  if (!c.note.empty() || it == c.files.end()) {
    // A success, not a failure: the list the user clicked in may simply be older than the folder.
    j["vanished"] = true;
    j["note"] = c.note.empty() ? "This file no longer differs from the baseline." : c.note;
    return j;
  }
  const FileChange& f = *it;
  put_name(j, "path", f.path);
  if (!f.old_path.empty()) put_name(j, "oldPath", f.old_path);
  j["status"] = change_kind_name(f.kind);
  if (f.binary) {
    j["binary"] = true;
    j["note"] = "Binary file: no text diff to show.";
    return j;
  }
  std::vector<std::string> paths = {f.path};
  if (!f.old_path.empty()) paths.push_back(f.old_path);
  auto patch = c.store->patch(c.base, c.now, paths);
  if (!patch.error.empty()) return failure(patch.error);
  auto parsed = parse_patch(patch.text, kMaxPatchLines);
  // The patch text can turn out to be binary even when the listing did not flag the file.
  if (parsed.binary) {
    j["binary"] = true;
    j["note"] = "Binary file: no text diff to show.";
    return j;
  }
  Json hunks = Json::array();
  for (const auto& h : parsed.hunks) hunks.push_back(hunk_json(h));
  j["hunks"] = std::move(hunks);
  // Two separate limits meet here: `cut` comes from reading the patch, `truncated` from parsing
  // its lines. The hunks before the cut are still sent.
  if (patch.cut || parsed.truncated) {
    j["truncated"] = true;
    j["note"] = "The diff is too large (over 1 MiB or 20,000 lines); it is cut here.";
  }
  return j;
}

Json ChangesService::revert_file(const std::string& internal_id, const std::string& scope,
                                 const std::string& path) {
  auto info = session_info(internal_id);
  if (!info) return failure(no_session_info(internal_id));
  // Checked before any work, since this path later decides which file is written.
  if (auto problem = session_path_problem(info->folder, path)) return failure(*problem);
  {
    auto lock = session_lock(internal_id);
    std::lock_guard guard(*lock);
    // Against the folder as it is now, whatever the scope shows while the agent is idle.
    auto c = compare(internal_id, scope, true);
    if (!c.error.empty()) return failure(c.error);
    if (!c.note.empty()) return failure(c.note);
    // Only the current name matches here, unlike in file_diff.
    auto it = std::find_if(c.files.begin(), c.files.end(),
                           [&](const FileChange& f) { return f.path == path; });
    if (it == c.files.end()) return failure("The file has no change to revert.");
    // compare has just taken `now` from the live folder, so the same tree serves as the state to
    // undo to.
    RevertRecord record{{it->path}, c.now};
    if (!it->old_path.empty()) record.paths.push_back(it->old_path);
    // Kept before any file is touched, so whatever happens next can be undone.
    auto& reverts = c.baselines.reverts;
    // Leaves one record per file, so an undo goes back to the state before the latest revert.
    std::erase_if(reverts, [&](const RevertRecord& r) {
      return std::find(r.paths.begin(), r.paths.end(), path) != r.paths.end();
    });
    reverts.push_back(record);
    // One record is added per call, so dropping the oldest is enough to stay at 100. Its tree is
    // then no longer on the keep list of the next collection.
    if (reverts.size() > 100) reverts.erase(reverts.begin());
    if (auto err = write_baselines(session_dir(internal_id) / "baselines.json", c.baselines)) {
      return failure("Cannot keep the content for undo: " + *err);
    }
    for (const auto& p : record.paths) {
      // For a renamed file the first path may already be changed when the second fails. The stored
      // record names both, so undo_revert can bring them back.
      if (auto err = restore_path(*c.store, c.base, p)) return failure(*err);
    }
    engine::app_log()->info("changes: reverted {} in {} to its {} baseline", path, internal_id,
                            scope);
  }
  // Takes the session's lock again, so it has to come after the block.
  announce_totals(internal_id);
  return success();
}

Json ChangesService::undo_revert(const std::string& internal_id, const std::string& path) {
  auto info = session_info(internal_id);
  if (!info) return failure(no_session_info(internal_id));
  if (auto problem = session_path_problem(info->folder, path)) return failure(*problem);
  // Undo does not go through compare and therefore has to test for git itself.
  if (!git_) return failure(kNoGit);
  {
    auto lock = session_lock(internal_id);
    std::lock_guard guard(*lock);
    const fs::path file = session_dir(internal_id) / "baselines.json";
    auto b = read_baselines(file);
    if (!b || b->folder != info->folder) return failure("Nothing to undo for this file.");
    // Searches from the newest record back, and finds a renamed file by either name.
    auto it = std::find_if(b->reverts.rbegin(), b->reverts.rend(), [&](const RevertRecord& r) {
      return std::find(r.paths.begin(), r.paths.end(), path) != r.paths.end();
    });
    if (it == b->reverts.rend()) return failure("Nothing to undo for this file.");
    RevertRecord record = *it;
    SnapshotStore store(*git_, session_dir(internal_id), info->folder);
    for (const auto& p : record.paths) {
      // Returning here keeps the record, so the undo can be tried again.
      if (auto err = restore_path(store, record.tree, p)) return failure(*err);
    }
    // A reverse iterator's base() is one past its element, so the next one's base() is the element
    // itself. For the last of three records, `it.base()` is position 3 and this erases position 2.
    b->reverts.erase(std::next(it).base());
    write_baselines(file, *b);
  }
  announce_totals(internal_id);
  return success();
}

void ChangesService::forget(const std::string& internal_id) {
  auto lock = session_lock(internal_id);
  {
    // Waits for work already running on this session. A queued snapshot looks the session up again
    // once it has the lock, so the session must be off the engine's list before this call, or the
    // folder could be made anew.
    std::lock_guard guard(*lock);
    std::error_code ec;
    fs::remove_all(session_dir(internal_id), ec);
    if (ec) {
      engine::app_log()->warn("changes: cannot remove the snapshots of {}: {}", internal_id,
                              ec.message());
    }
  }
  std::lock_guard lock2(mu_);
  // The mutex in locks_ stays: a waiting thread may hold it, and a later caller would otherwise
  // get a second mutex for the same folder.
  turn_open_.erase(internal_id);
}

void install_changes_service(const std::shared_ptr<engine::AppHandle>& app,
                             const std::shared_ptr<engine::AppState>& state) {
  // Installed even when git is not found; snapshots are then skipped and commands on known
  // sessions answer with an error.
  auto service =
      std::make_shared<ChangesService>(app, state, find_git(), engine::app_data_dir() / "changes");
  std::lock_guard lock(state->statuses.mu);
  state->statuses.listener = service;
}

std::shared_ptr<ChangesService> changes_service(engine::AppState& state) {
  std::lock_guard lock(state.statuses.mu);
  // Also null when the installed listener is of another type.
  return std::dynamic_pointer_cast<ChangesService>(state.statuses.listener);
}

}  // namespace pavora::shell::changes
