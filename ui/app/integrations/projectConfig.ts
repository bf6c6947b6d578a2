// The project config as the integrations dialog edits it: building the form from a loaded
// config, checking it, and building what is saved (the config and the secrets map). Pure.
import { validateIntegrations, type FieldError } from './integrations';

type Extra = Record<string, unknown>;

/** The project config in UI form, as loaded from and saved to the folder. */
export interface ProjectConfig {
  projectName?: unknown;
  integrations?: unknown;
  [key: string]: unknown;
}

export interface CustomMcpForm {
  name: string;
  envVar: string;
  enabled: boolean;
  /** Credential value; only in the form, sent as a secret. */
  value: string;
}

/** The dialog's form: the config's fields plus credential values that are never saved in it. */
export interface IntegrationsForm {
  projectName: string;
  git: Extra & { enabled: boolean };
  github: Extra & { enabled: boolean; repo: string; tokenEnvVar: string; token: string };
  jira: Extra & {
    enabled: boolean;
    baseUrl: string;
    projectKey: string;
    emailEnvVar: string;
    apiTokenEnvVar: string;
    email: string;
    token: string;
  };
  confluence: Extra & {
    enabled: boolean;
    baseUrl: string;
    spaceKey: string;
    apiTokenEnvVar: string;
    token: string;
  };
  docker: Extra & { enabled: boolean; composeFile: string; defaultService: string };
  androidEmulator: Extra & { enabled: boolean; mcpServer: string; defaultDevice: string };
  customMcp: CustomMcpForm[];
}

export function emptyForm(): IntegrationsForm {
  return {
    projectName: '',
    git: { enabled: false },
    github: { enabled: false, repo: '', tokenEnvVar: '', token: '' },
    jira: {
      enabled: false,
      baseUrl: '',
      projectKey: '',
      emailEnvVar: '',
      apiTokenEnvVar: '',
      email: '',
      token: '',
    },
    confluence: { enabled: false, baseUrl: '', spaceKey: '', apiTokenEnvVar: '', token: '' },
    docker: { enabled: false, composeFile: '', defaultService: '' },
    androidEmulator: { enabled: false, mcpServer: '', defaultDevice: '' },
    customMcp: [],
  };
}

function isObject(value: unknown): value is Extra {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/**
 * The form for a loaded config. Integrations take the empty form's fields overwritten by every
 * field the file has (unknown ones included); credential values are never read back. A config
 * that is not an object, or has no integrations object, counts as one with no entries.
 */
export function formFromConfig(config: unknown): IntegrationsForm {
  const form = emptyForm();
  if (!isObject(config)) return form;
  const integrations = isObject(config.integrations) ? config.integrations : {};
  const merged = <T extends Extra>(base: T, loaded: unknown): T =>
    isObject(loaded) ? { ...base, ...loaded } : base;
  return {
    projectName: text(config.projectName),
    // Taken whole; only a missing or odd `enabled` reads as off.
    git: isObject(integrations.git)
      ? { ...integrations.git, enabled: integrations.git.enabled === true }
      : { enabled: false },
    github: merged(form.github, integrations.github),
    jira: merged(form.jira, integrations.jira),
    confluence: merged(form.confluence, integrations.confluence),
    docker: merged(form.docker, integrations.docker),
    androidEmulator: merged(form.androidEmulator, integrations.androidEmulator),
    customMcp: Array.isArray(integrations.customMcp)
      ? integrations.customMcp.filter(isObject).map((entry) => ({
          name: text(entry.name),
          envVar: text(entry.envVar),
          enabled: entry.enabled === true,
          value: '',
        }))
      : [],
  };
}

/** The names of the enabled integrations for the summary line. */
export function activeSummary(form: IntegrationsForm): string {
  const names = [
    form.git.enabled && 'Git',
    form.github.enabled && 'GitHub',
    form.jira.enabled && 'Jira',
    form.confluence.enabled && 'Confluence',
    form.docker.enabled && 'Docker',
    form.androidEmulator.enabled && 'Android MCP',
    form.customMcp.some((entry) => entry.enabled) && 'Custom MCP',
  ].filter((name): name is string => typeof name === 'string');
  return `Active: ${names.length > 0 ? names.join(', ') : 'None'}`;
}

/** The config written to .codex-project.json: names of variables, never their values. */
export function configToSave(form: IntegrationsForm) {
  const { github, jira, confluence } = form;
  return {
    projectName: form.projectName,
    integrations: {
      git: form.git,
      github: { enabled: github.enabled, repo: github.repo, tokenEnvVar: github.tokenEnvVar },
      jira: {
        enabled: jira.enabled,
        baseUrl: jira.baseUrl,
        projectKey: jira.projectKey,
        emailEnvVar: jira.emailEnvVar,
        apiTokenEnvVar: jira.apiTokenEnvVar,
      },
      confluence: {
        enabled: confluence.enabled,
        baseUrl: confluence.baseUrl,
        spaceKey: confluence.spaceKey,
        apiTokenEnvVar: confluence.apiTokenEnvVar,
      },
      docker: form.docker,
      androidEmulator: form.androidEmulator,
      customMcp: form.customMcp.map(({ name, envVar, enabled }) => ({ name, envVar, enabled })),
    },
  };
}

interface SecretSource {
  /** The form fields naming the variable and holding the value, for messages at the field. */
  nameField: string;
  valueField: string;
  name: string;
  value: string;
}

/** Every credential that goes to the secrets file, in the order later ones win. */
function secretSources(form: IntegrationsForm): SecretSource[] {
  const { github, jira, confluence } = form;
  const sources: SecretSource[] = [];
  const add = (on: boolean, nameField: string, valueField: string, name: string, value: string) => {
    if (on && name !== '' && value !== '') sources.push({ nameField, valueField, name, value });
  };
  add(github.enabled, 'github.tokenEnvVar', 'github.token', github.tokenEnvVar, github.token);
  add(jira.enabled, 'jira.emailEnvVar', 'jira.email', jira.emailEnvVar, jira.email);
  add(jira.enabled, 'jira.apiTokenEnvVar', 'jira.token', jira.apiTokenEnvVar, jira.token);
  add(
    confluence.enabled,
    'confluence.apiTokenEnvVar',
    'confluence.token',
    confluence.apiTokenEnvVar,
    confluence.token,
  );
  form.customMcp.forEach((entry, n) => {
    add(entry.enabled, `customMcp.${n}.envVar`, `customMcp.${n}.value`, entry.envVar, entry.value);
  });
  return sources;
}

/** Variable name → credential value; disabled integrations and empty values send nothing. */
export function buildSecrets(form: IntegrationsForm): Record<string, string> {
  const secrets: Record<string, string> = {};
  for (const { name, value } of secretSources(form)) secrets[name] = value;
  return secrets;
}

const ENV_VAR_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

/**
 * The form's errors: a project name, the required fields of every enabled integration, and the
 * rules of the secrets file (each entry is one NAME=value line), so that the backend never has
 * to refuse a save.
 */
export function validateForm(form: IntegrationsForm): FieldError[] {
  const errors: FieldError[] = [];
  if (form.projectName === '') {
    errors.push({ field: 'projectName', message: 'Project name required' });
  }
  errors.push(...validateIntegrations(form));
  for (const source of secretSources(form)) {
    if (!ENV_VAR_NAME.test(source.name)) {
      errors.push({
        field: source.nameField,
        message: `"${source.name}" is not an environment variable name (letters, digits and _, not starting with a digit)`,
      });
    }
    if (/[\r\n\0]/.test(source.value)) {
      errors.push({
        field: source.valueField,
        message: `The value for ${source.name} must be on one line`,
      });
    }
  }
  return errors;
}
