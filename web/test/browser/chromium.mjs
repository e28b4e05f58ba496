// Starts the system's Chromium, headless, through playwright-core (which downloads nothing):
// the chromium found on PATH, or the one ZULDEC_CHROMIUM names.
import fs from 'node:fs';
import path from 'node:path';

const NAMES = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];

/** The browser's full path, or null. */
export function findChromium() {
  const setting = process.env.ZULDEC_CHROMIUM;
  if (setting) return fs.existsSync(setting) ? setting : null;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of NAMES) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {
        /* next */
      }
    }
  }
  return null;
}

/** playwright-core's chromium, or null when the package is not installed. */
export async function playwright() {
  try {
    return (await import('playwright-core')).chromium;
  } catch {
    return null;
  }
}

/** A launched browser (the caller closes it). */
export async function launch() {
  const chromium = await playwright();
  const executablePath = findChromium();
  if (!chromium || !executablePath) throw new Error('needs playwright-core and chromium');
  // The machine's network may be closed: no background connections, no updates, no sync.
  // (playwright-core adds --no-sandbox itself, and an empty profile of its own.)
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--enable-unsafe-swiftshader'],
  });
}
