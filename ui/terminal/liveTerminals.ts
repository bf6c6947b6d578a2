import { errorText, viewLog, type ViewContext } from './viewContext';

/**
 * A page loaded after the agents started (a reload, a crashed web process) missed their
 * "agent-transcript" events: it asks which transcripts are followed. An id in `announced` has
 * had an event since, which is newer than this answer and wins over it.
 */
export async function learnFollowedTranscripts(
  ctx: ViewContext,
  announced: ReadonlySet<string>,
): Promise<void> {
  const ask = window.codexApi?.getFollowedTranscripts;
  if (!ask) return;
  try {
    const ids = await ask();
    if (ctx.disposed) return;
    for (const id of ids) {
      if (!announced.has(id)) ctx.states.get(id).transcriptFollowed = true;
    }
    viewLog.renderer('Followed transcripts', { count: ids.length });
  } catch (error) {
    viewLog.renderer('getFollowedTranscripts failed', { err: errorText(error) });
  }
}

/**
 * Learns which terminals are live. The first answer after mount (`atMount`) also tells which
 * ones ran before the page: their earlier output is only in their logs, and the shown one has
 * `loadLog` called now if nothing has filled it yet.
 */
export async function learnLiveTerminals(
  ctx: ViewContext,
  atMount: boolean,
  loadLog: (id: string) => void,
): Promise<void> {
  const inspect = window.codexApi?.inspectSessions;
  if (!inspect) return;
  try {
    const result = (await inspect()) as { sessions?: unknown } | undefined;
    if (!Array.isArray(result?.sessions) || ctx.disposed) return;
    for (const entry of result.sessions as unknown[]) {
      const { internalId, pty } = (entry ?? {}) as { internalId?: unknown; pty?: unknown };
      if (typeof internalId !== 'string') continue;
      const hasPty = (pty as { hasPty?: unknown } | null | undefined)?.hasPty === true;
      const state = ctx.states.get(internalId);
      state.ptyActive = hasPty;
      // Output already seen came from an agent started after the page (the answer can be later
      // than its start): the page has all of it, unless it is known to lack what came first.
      if (!atMount || !hasPty || state.hydrated) continue;
      if (state.lastOutputAt !== 0 && !state.missedOutput) continue;
      state.missedOutput = true;
      if (internalId === ctx.shownId && !state.loadInFlight) {
        viewLog.renderer('Live before the page: loading its log', { sessionId: internalId });
        loadLog(internalId);
      }
    }
  } catch (error) {
    viewLog.renderer('inspectSessions failed', { err: errorText(error) });
  }
}
