// Window shell benchmarks against a bare WebKitGTK window, in one run:
// - cold start: process start until the page's first bridge call, for build/pavora and for a
//   bare window loading a static page from a custom scheme (ratio printed last; goal <= 1.1);
// - with --bare-rate only: the bare bridge's event rate, 64 MiB of terminal-data through the same
//   batching the app uses (bench/shell_event_throughput.mjs prints it next to the app's rate).
// Without a display it runs itself under xvfb-run.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/platform/event_queue.hpp"
#include "shell/platform/gtk/drawing_policy.hpp"
#include "shell/platform/gtk/page_dispatch.hpp"
#include "shell/platform/script_json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// An odd count, so median returns a measured middle value: with five runs it takes index 2 of the
// sorted times.
constexpr int kRounds = 5;
// One event's payload. kTotalBytes is an exact multiple of it (8192 events of 8192 bytes), so the
// bytes sent end exactly on the total the page waits for.
constexpr std::size_t kChunk = 8192;
constexpr std::size_t kTotalBytes = 64ull << 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- the bare window -------------------------------------------------------------------------

constexpr std::string_view kColdPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body><div "
    "id=root></div><script>webkit.messageHandlers.ready.postMessage('')</script></body></html>";

// TOTAL is a placeholder that run_bare_window replaces before loading. The page counts characters,
// which equal bytes here because the payload is plain ASCII. It posts "ready" only after
// __dispatch exists, since that message starts the sending.
constexpr std::string_view kRatePage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body><script>"
    "let received = 0;"
    "window.__PAVORA__ = { __dispatch(batch) {"
    "  for (const [, p] of batch) received += p.data.length;"
    "  if (received >= TOTAL) webkit.messageHandlers.done.postMessage(String(received));"
    "} };"
    "webkit.messageHandlers.ready.postMessage('');"
    "</script></body></html>";

// State shared by the WebKit callbacks, which run on the GTK main loop and so need no lock. `sent`
// counts bytes put into the queue, not bytes the page has received; `in_flight` counts evaluations
// not yet finished.
struct Bare {
  WebKitWebView* view = nullptr;
  std::string page;
  bool rate = false;
  int in_flight = 0;
  std::size_t sent = 0;
  pavora::platform::EventQueue queue{pavora::platform::kEventQueueCapacity, nullptr};
  Clock::time_point started;
};

// Answers each request under the scheme with the same page, whatever the path. The stream borrows
// the bytes of bare->page without copying them, so the page text must stay unchanged once loading
// has begun.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bare->page.data(), static_cast<gssize>(bare->page.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bare->page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps its own reference to the response, and the response to the stream, so only
  // the local references are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
}

// Declared early because the two functions drive each other: send_more starts evaluations, and
// evaluated calls it again as each one finishes.
void send_more(Bare* bare);

void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  // The error is not asked for: a failed evaluation gives null, and its slot is freed just as for
  // a good one.
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) g_object_unref(value);
  auto* bare = static_cast<Bare*>(data);
  --bare->in_flight;
  send_more(bare);
}

// The app's pump, without the app: batches taken from the app's event queue as the pump takes
// them, handed over as the app hands them, two evaluations in flight.
void send_more(Bare* bare) {
  namespace platform = pavora::platform;
  static const std::string chunk(kChunk, 'x');
  // The second half of the condition keeps the loop going after the last byte is queued, until the
  // events still waiting have been handed over too.
  while (bare->in_flight < 2 && (bare->sent < kTotalBytes || bare->queue.size() > 0)) {
    // Tops the queue up to a full batch by count. The take below is also limited by bytes, so it
    // can leave events behind for the next pass.
    while (bare->queue.size() < platform::kEventsPerDispatch && bare->sent < kTotalBytes) {
      bare->queue.push(platform::encode_terminal_data("task-1", chunk));
      bare->sent += chunk.size();
    }
    auto batch = bare->queue.take(platform::kEventsPerDispatch, platform::kBytesPerDispatch);
    // Counted before the call, to be matched by the decrement in evaluated.
    ++bare->in_flight;
    platform::call_page_dispatch(bare->view, batch, evaluated, bare);
  }
}

// Normally ends inside a message handler through _exit, after printing one line for the parent
// process to read; the return is reached only if the main loop stops by itself.
int run_bare_window(bool rate, int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto* bare = new Bare;
  bare->rate = rate;
  bare->page = rate ? std::string(kRatePage) : std::string(kColdPage);
  if (rate) {
    // Must happen before the page is served; 5 is the length of the word TOTAL, which becomes
    // 67108864.
    auto at = bare->page.find("TOTAL");
    bare->page.replace(at, 5, std::to_string(kTotalBytes));
  }
  auto dir =
      std::filesystem::temp_directory_path() / ("pavora-bench-bare-" + std::to_string(getpid()));
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, "bench", serve, bare, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Both names are registered before the page loads, because its script posts to "ready" as soon
  // as it runs.
  webkit_user_content_manager_register_script_message_handler(manager, "ready");
  webkit_user_content_manager_register_script_message_handler(manager, "done");
  g_signal_connect(manager, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer data) {
                     auto* bare = static_cast<Bare*>(data);
                     if (!bare->rate) {
                       std::puts("ready");
                       // _exit does not flush stdio, and output to a pipe is buffered, so without
                       // this the parent would never see the line.
                       std::fflush(stdout);
                       _exit(0);
                     }
                     // Timing starts when the page is ready, so the rate leaves out opening the
                     // window and loading the page.
                     bare->started = Clock::now();
                     send_more(bare);
                   }),
                   bare);
  g_signal_connect(manager, "script-message-received::done",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer data) {
                     auto* bare = static_cast<Bare*>(data);
                     double seconds = ms_since(bare->started) / 1000.0;
                     // 64 MiB delivered in 2 seconds gives 32 MiB/s.
                     std::printf("%.1f\n", static_cast<double>(kTotalBytes) / (1 << 20) / seconds);
                     std::fflush(stdout);
                     _exit(0);
                   }),
                   bare);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  // Drawn the way the app's window is, so the two differ only in what the app adds.
  WebKitSettings* settings = webkit_settings_new();
  pavora::platform::apply_drawing_policy(settings);
  // The context and the content manager can be set only at construction, hence g_object_new with
  // properties.
  bare->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare->view));
  webkit_web_view_load_uri(bare->view, "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}

// ---- the measuring parent --------------------------------------------------------------------

// ---- ending a run with its helper processes ----------------------------------------------------

struct ProcessId {
  pid_t pid;
  std::string start;  // start time: tells the process from a later one given the same pid
};

// Parent pid, start time and state from /proc/<pid>/stat; false once the process is gone.
bool read_stat(pid_t pid, pid_t* ppid, std::string* start, char* state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last one. From "42 (a b) c) S 7 ..." the rest is "S 7 ...": index 0 is
  // the state, 1 the parent pid and 19 the start time.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 0; fields >> field; ++i) {
    if (i == 0) *state = field.empty() ? '?' : field[0];
    if (i == 1) *ppid = static_cast<pid_t>(std::stol(field));
    if (i == 19) {
      *start = field;
      return true;
    }
  }
  return false;
}

// The process and all its descendants as they are now (the web view's helpers among them).
std::vector<ProcessId> process_tree(pid_t root) {
  // The table is read once and the tree built from that copy. A process that ends between the
  // listing and read_stat is left out.
  std::vector<std::pair<pid_t, ProcessId>> all;  // (parent, process)
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    pid_t ppid = 0;
    std::string start;
    char state = 0;
    if (read_stat(pid, &ppid, &start, &state)) all.push_back({ppid, {pid, start}});
  }
  std::vector<ProcessId> tree;
  for (const auto& [ppid, id] : all) {
    if (id.pid == root) tree.push_back(id);
  }
  // The tree grows while it is walked, hence an index and not an iterator. With root 10, child 11
  // and grandchild 12, step 0 adds 11 and step 1 adds 12.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [ppid, id] : all) {
      if (ppid == tree[i].pid) tree.push_back(id);
    }
  }
  return tree;
}

// A zombie counts as ended: it runs no more code and only waits for its parent to collect it.
bool running(const ProcessId& id) {
  pid_t ppid = 0;
  std::string start;
  char state = 0;
  return read_stat(id.pid, &ppid, &start, &state) && start == id.start && state != 'Z';
}

// Waits until every process of `tree` has ended, killing those left after a few seconds: the
// web view's helpers keep writing into the data folder for a moment after the app is killed.
void await_gone(const std::vector<ProcessId>& tree) {
  // 400 rounds of 25 ms are about 10 seconds; what is left after round 200, about 5 seconds in, is
  // killed. If something still remains at the end, a message is printed and the benchmark goes on.
  for (int round = 0; round < 400; ++round) {
    bool any = false;
    for (const auto& id : tree) {
      if (!running(id)) continue;
      any = true;
      if (round == 200) kill(id.pid, SIGKILL);
    }
    if (!any) return;
    usleep(25'000);
  }
  std::fprintf(stderr, "cold start: helper processes did not end\n");
}

// Starts argv with extra environment, reads its standard output until a line contains `marker`,
// then kills it. Returns milliseconds from the spawn, or a negative value on failure.
double time_until_line(std::vector<std::string> args, const std::vector<std::string>& env_extra,
                       std::string_view marker, std::string* line_out = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // Only standard output is searched for the marker; standard error is thrown away.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  for (const auto& e : env_extra) env_store.push_back(e);
  std::vector<char*> envp;
  envp.reserve(env_store.size() + 1);
  // These pointers lead into the strings of env_store, so it must be complete by now: adding to it
  // later could move them. The same holds for args below.
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argvp;
  argvp.reserve(args.size() + 1);
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid = 0;
  // No search along PATH is made, so the first argument must be a path to the program.
  int rc = posix_spawn(&pid, argvp[0], &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held the write end open, fgets would never see the end of output from a child
  // that quit without printing the marker.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  // Stays negative when the output ends before the marker is seen, which callers take as failure.
  double elapsed = -1;
  FILE* out = fdopen(pipe_fds[0], "r");
  char buf[4096];
  while (std::fgets(buf, sizeof buf, out) != nullptr) {
    if (std::string_view(buf).find(marker) != std::string_view::npos) {
      elapsed = ms_since(start);
      if (line_out != nullptr) *line_out = buf;
      break;
    }
  }
  // Taken before the kill: once the parent dies its children are given a new parent, and the links
  // that lead to them are lost.
  const auto tree = process_tree(pid);
  kill(pid, SIGKILL);
  // Collects the killed child; the helpers are not children of this process and are waited for
  // through /proc instead.
  waitpid(pid, nullptr, 0);
  await_gone(tree);
  std::fclose(out);
  return elapsed;
}

// Sorts its own copy, so the caller's values keep their order. An even count would give the upper
// of the two middle values, an empty list -1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Asks the kernel for the running program's path, so it does not depend on argv[0] or the current
// folder. Empty on failure.
std::string self_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// App and bare window take turns within each round, so a slow spell of the machine tends to touch
// both. One failed run ends the whole measurement.
int run_cold_start() {
  std::string self = self_path();
  // PAVORA_BENCH_APP: another build of the app, to compare two builds against the same window.
  const char* other = std::getenv("PAVORA_BENCH_APP");
  const std::string binary = other != nullptr && *other != '\0' ? other : PAVORA_BINARY;
  std::vector<double> app, bare;
  for (int round = 0; round < kRounds; ++round) {
    // A new folder name for each round, so that no round starts from data an earlier one stored.
    auto data = std::filesystem::temp_directory_path() /
                ("pavora-bench-cold-" + std::to_string(getpid()) + "-" + std::to_string(round));
    double a = time_until_line(
        {binary},
        {"XDG_DATA_HOME=" + data.string(), "XDG_CACHE_HOME=" + (data / ".cache").string()},
        "First command from the page");
    // Comes after time_until_line has waited for the helpers, which could otherwise still be
    // writing here.
    std::filesystem::remove_all(data);
    double b = time_until_line({self, "--bare-window"}, {}, "ready");
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "cold start: a run failed (app %.0f, bare %.0f)\n", a, b);
      return 1;
    }
    app.push_back(a);
    bare.push_back(b);
  }
  double a = median(app), b = median(bare);
  std::printf("cold start, bare WebKitGTK window (median of %d): %.0f ms\n", kRounds, b);
  std::printf("cold start, pavora to first bridge call (median of %d): %.0f ms\n", kRounds, a);
  std::printf("cold start, spread pavora %.0f-%.0f ms, bare %.0f-%.0f ms\n",
              *std::min_element(app.begin(), app.end()), *std::max_element(app.begin(), app.end()),
              *std::min_element(bare.begin(), bare.end()),
              *std::max_element(bare.begin(), bare.end()));
  // 550 ms against 500 ms prints 1.10, just at the goal.
  std::printf("cold start ratio pavora/bare: %.2f\n", a / b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  // The window modes come before the display check: they are started by the parent process and use
  // the display it already has.
  if (mode == "--bare-window") return run_bare_window(false, argc, argv);
  if (mode == "--bare-rate-window") return run_bare_window(true, argc, argv);

  const char* display = std::getenv("DISPLAY");
  if ((display == nullptr || *display == '\0') &&
      std::getenv("PAVORA_BENCH_UNDER_XVFB") == nullptr) {
    // The mark is inherited by the new run, which then does not start xvfb-run again even if it
    // finds no display.
    setenv("PAVORA_BENCH_UNDER_XVFB", "1", 1);
    std::string self = self_path();
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self};
    // Passes the original arguments on, so the chosen mode survives the restart.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> argvp;
    argvp.reserve(args.size() + 1);
    for (auto& a : args) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    // Replaces this process, so the lines after it run only when xvfb-run could not be started.
    execvp("xvfb-run", argvp.data());
    std::perror("xvfb-run");
    return 1;
  }

  if (mode == "--bare-rate") {
    std::string line;
    // Here the returned time serves only to detect failure; the figure is the number in the line
    // the window printed.
    double ms = time_until_line({self_path(), "--bare-rate-window"}, {}, ".", &line);
    if (ms < 0) return 1;
    std::printf("bare bridge: %.1f MiB/s\n", std::strtod(line.c_str(), nullptr));
    return 0;
  }
  return run_cold_start();
}
