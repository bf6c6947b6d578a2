/** The integrations with fields of their own, in the order the dialogs show them. */
export type FieldBlockKey = 'github' | 'jira' | 'confluence' | 'docker' | 'androidEmulator';

export interface IntegrationField {
  name: string;
  caption: string;
  /**
   * A credential's value, saved to the folder's env file rather than the config: offered only
   * where credentials are edited (the Integrations dialog), and typed masked when `secret`.
   */
  credential?: boolean;
  secret?: boolean;
}

export interface FieldBlock {
  key: FieldBlockKey;
  title: string;
  fields: IntegrationField[];
}

/** A service's token: a credential, typed masked. */
function tokenField(caption: string): IntegrationField {
  return { name: 'token', caption, credential: true, secret: true };
}

/** One table for both dialogs, so a field added or renamed changes both. */
export const FIELD_BLOCKS: readonly FieldBlock[] = [
  {
    key: 'github',
    title: 'GitHub',
    fields: [
      { name: 'repo', caption: 'Repo' },
      { name: 'tokenEnvVar', caption: 'Token env var' },
      tokenField('Token value (optional, saved to env)'),
    ],
  },
  {
    key: 'jira',
    title: 'Jira',
    fields: [
      { name: 'baseUrl', caption: 'Base URL' },
      { name: 'projectKey', caption: 'Project key' },
      { name: 'emailEnvVar', caption: 'Email env var' },
      { name: 'apiTokenEnvVar', caption: 'API token env var' },
      { name: 'email', caption: 'Email value (optional, env)', credential: true },
      tokenField('API token value (optional, env)'),
    ],
  },
  {
    key: 'confluence',
    title: 'Confluence',
    fields: [
      { name: 'baseUrl', caption: 'Base URL' },
      { name: 'spaceKey', caption: 'Space key' },
      { name: 'apiTokenEnvVar', caption: 'API token env var' },
      tokenField('API token value (optional, env)'),
    ],
  },
  {
    key: 'docker',
    title: 'Docker',
    fields: [
      { name: 'composeFile', caption: 'Compose file' },
      { name: 'defaultService', caption: 'Default service' },
    ],
  },
  {
    key: 'androidEmulator',
    title: 'Android Emulator MCP',
    fields: [
      { name: 'mcpServer', caption: 'MCP server' },
      { name: 'defaultDevice', caption: 'Default device (optional)' },
    ],
  },
];
