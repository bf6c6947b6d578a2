import { useEffect, useState } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import { createRendererLogger } from '../../bridge/rendererLogger';
import type { ProjectConfig } from './projectConfig';

export type { ProjectConfig } from './projectConfig';

const logger = createRendererLogger('useProjectConfig');

interface Loaded {
  folder: string;
  config: ProjectConfig | null;
}

/**
 * The project config of a folder (.codex-project.json), read again whenever the folder changes;
 * null without a folder, without a file, or while it loads. A result for a folder that is no
 * longer asked for is dropped.
 */
export function useProjectConfig(workingDir: string | undefined): ProjectConfig | null {
  const [loaded, setLoaded] = useState<Loaded | null>(null);

  useEffect(() => {
    if (!workingDir) return;
    let current = true;
    const settle = (config: ProjectConfig | null) => {
      if (current) setLoaded({ folder: workingDir, config });
    };
    bridgeCall('loadProjectConfig', workingDir)
      ?.then((result) => {
        settle((result.config as ProjectConfig | null | undefined) ?? null);
      })
      .catch((error: unknown) => {
        logger.error('Failed to load project config', { error: String(error) });
        settle(null);
      });
    return () => {
      current = false;
    };
  }, [workingDir]);

  return workingDir && loaded?.folder === workingDir ? loaded.config : null;
}
