// Colour announcements (OSC 10 foreground, OSC 11 background) in terminal output. Pure.

export const DEFAULT_BACKGROUND = '#0b1220';
export const DEFAULT_FOREGROUND = '#e3e8f2';

/** The sequences that put the default pair back on the widget, ended by ST and by BEL. */
export const DEFAULT_COLOUR_SEQUENCES =
  `\u001b]10;${DEFAULT_FOREGROUND}\u001b\\\u001b]11;${DEFAULT_BACKGROUND}\u001b\\` +
  `\u001b]10;${DEFAULT_FOREGROUND}\u0007\u001b]11;${DEFAULT_BACKGROUND}\u0007`;

export interface ColourSetting {
  /** "10" sets the foreground, "11" the background. */
  code: '10' | '11';
  value: string;
  /** The whole sequence as it appeared. */
  text: string;
}

export interface OscColours {
  fg?: string;
  bg?: string;
}

const QUERY = /\u001b\](10|11);\?/;
const SETTING = /\u001b\](10|11);([^\u0007\u001b]*)[\u0007\u001b\\]/g;

/** Whether the text queries a colour, and every colour it sets, in order. */
export function parseOscColours(text: string): { query: boolean; settings: ColourSetting[] } {
  const settings: ColourSetting[] = [];
  for (const match of text.matchAll(SETTING)) {
    const value = match[2] ?? '';
    if (value.startsWith('?')) continue;
    settings.push({ code: match[1] === '10' ? '10' : '11', value, text: match[0] });
  }
  return { query: QUERY.test(text), settings };
}

/** The colours after applying the settings in order to what was known. */
export function applySettings(
  known: OscColours | undefined,
  settings: ColourSetting[],
): OscColours {
  const next: OscColours = { ...known };
  for (const setting of settings) {
    if (setting.code === '10') next.fg = setting.value;
    else next.bg = setting.value;
  }
  return next;
}
