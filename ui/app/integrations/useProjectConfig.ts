import type { IntegrationsConfig } from './integrations';

export interface ProjectConfig {
  projectName: string;
  integrations: IntegrationsConfig;
}

/**
 * The project config of a session's folder. Loading it arrives with the integrations editor;
 * until then no folder has a config and the editor starts from empty.
 */
export function useProjectConfig(_workingDir: string | undefined): ProjectConfig | null {
  return null;
}
