/** Integrations Codex is given for a project; the *EnvVar fields name variables, never values. */
export interface IntegrationsConfig {
  git: { enabled: boolean };
  github: { enabled: boolean; repo: string; tokenEnvVar: string };
  jira: {
    enabled: boolean;
    baseUrl: string;
    projectKey: string;
    emailEnvVar: string;
    apiTokenEnvVar: string;
  };
  confluence: { enabled: boolean; baseUrl: string; spaceKey: string; apiTokenEnvVar: string };
  docker: { enabled: boolean; composeFile: string; defaultService: string };
  androidEmulator: { enabled: boolean; mcpServer: string; defaultDevice: string };
  customMcp: { name: string; envVar: string; enabled: boolean }[];
}

export function emptyIntegrations(): IntegrationsConfig {
  return {
    git: { enabled: false },
    github: { enabled: false, repo: '', tokenEnvVar: '' },
    jira: { enabled: false, baseUrl: '', projectKey: '', emailEnvVar: '', apiTokenEnvVar: '' },
    confluence: { enabled: false, baseUrl: '', spaceKey: '', apiTokenEnvVar: '' },
    docker: { enabled: false, composeFile: '', defaultService: '' },
    androidEmulator: { enabled: false, mcpServer: '', defaultDevice: '' },
    customMcp: [],
  };
}

export interface FieldError {
  field: string;
  message: string;
}

/** Checks the fields of every enabled integration; disabled ones are never validated. */
export function validateIntegrations(integrations: IntegrationsConfig): FieldError[] {
  const errors: FieldError[] = [];
  const require = (ok: boolean, field: string, message: string) => {
    if (!ok) errors.push({ field, message });
  };
  const { github, jira, confluence, androidEmulator } = integrations;
  if (github.enabled) {
    require(github.repo !== '', 'github.repo', 'GitHub repo required');
    require(github.tokenEnvVar !== '', 'github.tokenEnvVar', 'GitHub token env var required');
  }
  if (jira.enabled) {
    require(jira.baseUrl !== '', 'jira.baseUrl', 'Jira baseUrl required');
    require(jira.projectKey !== '', 'jira.projectKey', 'Jira projectKey required');
    require(jira.emailEnvVar !== '', 'jira.emailEnvVar', 'Jira email env var required');
    require(jira.apiTokenEnvVar !== '', 'jira.apiTokenEnvVar', 'Jira API token env var required');
  }
  if (confluence.enabled) {
    require(confluence.baseUrl !== '', 'confluence.baseUrl', 'Confluence baseUrl required');
    require(confluence.spaceKey !== '', 'confluence.spaceKey', 'Confluence spaceKey required');
    require(confluence.apiTokenEnvVar !==
      '', 'confluence.apiTokenEnvVar', 'Confluence API token env var required');
  }
  if (androidEmulator.enabled) {
    require(androidEmulator.mcpServer !==
      '', 'androidEmulator.mcpServer', 'Android emulator MCP server required');
  }
  integrations.customMcp.forEach((entry, n) => {
    if (!entry.enabled) return;
    require(entry.name !== '', `customMcp.${n}.name`, 'Custom MCP name required');
    require(entry.envVar !== '', `customMcp.${n}.envVar`, 'Custom MCP env var required');
  });
  return errors;
}
