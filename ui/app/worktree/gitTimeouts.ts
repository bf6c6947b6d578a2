/**
 * How long the UI waits for a command that runs git. The backend gives each git run up to
 * 120 s (a checkout of a large repository takes a while); giving up sooner would report a
 * failure for a worktree that is still being made, and a retry would then find its branch taken.
 */
export const GIT_COMMAND_TIMEOUT_MS = 125_000;
