import { describe, expect, it } from 'vitest';
import {
  activeSummary,
  buildSecrets,
  configToSave,
  emptyForm,
  formFromConfig,
  validateForm,
  type IntegrationsForm,
} from './projectConfig';

describe('form from a loaded config', () => {
  it('fills from the file, keeps unknown docker fields through a save and drops unknown github ones', () => {
    const form = formFromConfig({
      projectName: 'Shop',
      integrations: {
        git: { enabled: true, hooks: 'strict' },
        github: { enabled: true, repo: 'me/shop', colour: 'blue' },
        docker: { enabled: true, composeFile: 'dc.yml', network: 'host' },
        customMcp: [{ name: 'db', envVar: 'DB_URL', enabled: true, value: 'leaked?' }],
      },
    });
    expect(form.github).toMatchObject({ repo: 'me/shop', tokenEnvVar: '', token: '' });
    expect(form.customMcp).toEqual([{ name: 'db', envVar: 'DB_URL', enabled: true, value: '' }]);

    const saved = configToSave(form);
    expect(Object.keys(saved)).toEqual(['projectName', 'integrations']);
    expect(saved.integrations.git).toEqual({ enabled: true, hooks: 'strict' });
    expect(saved.integrations.github).toEqual({ enabled: true, repo: 'me/shop', tokenEnvVar: '' });
    expect(saved.integrations.docker).toEqual({
      enabled: true,
      composeFile: 'dc.yml',
      defaultService: '',
      network: 'host',
    });
    expect(saved.integrations.customMcp).toEqual([{ name: 'db', envVar: 'DB_URL', enabled: true }]);
    expect(JSON.stringify(saved)).not.toContain('token"');
  });

  it.each([null, [], 'text', 3, { projectName: 'P' }, { projectName: 'P', integrations: [] }])(
    'reads %j as a config with no integrations',
    (config) => {
      const form = formFromConfig(config);
      expect({ ...form, projectName: '' }).toEqual(emptyForm());
      expect(activeSummary(form)).toBe('Active: None');
    },
  );
});

function filled(): IntegrationsForm {
  const form = emptyForm();
  form.projectName = 'P';
  form.github = { enabled: true, repo: 'r', tokenEnvVar: 'TOKEN', token: 'gh' };
  form.jira = {
    enabled: true,
    baseUrl: 'u',
    projectKey: 'K',
    emailEnvVar: 'JIRA_EMAIL',
    apiTokenEnvVar: 'TOKEN',
    email: 'me@x',
    token: 'jira',
  };
  form.confluence = {
    enabled: false,
    baseUrl: 'u',
    spaceKey: 'S',
    apiTokenEnvVar: 'CONF',
    token: 'never',
  };
  form.customMcp = [
    { name: 'a', envVar: 'A', enabled: true, value: '' },
    { name: 'b', envVar: 'TOKEN', enabled: true, value: 'custom' },
    { name: 'c', envVar: 'C', enabled: false, value: 'off' },
  ];
  return form;
}

describe('secrets', () => {
  it('sends set values of enabled integrations only, later ones winning a shared name', () => {
    expect(buildSecrets(filled())).toEqual({ TOKEN: 'custom', JIRA_EMAIL: 'me@x' });
    expect(activeSummary(filled())).toBe('Active: GitHub, Jira, Custom MCP');
  });

  it.each([
    ['a name that is no variable name', 'MY TOKEN', 'gh', 'github.tokenEnvVar'],
    ['a name starting with a digit', '1TOKEN', 'gh', 'github.tokenEnvVar'],
    ['a value with a line break', 'TOKEN', 'gh\nEVIL=1', 'github.token'],
  ])('refuses %s at its field', (_name, tokenEnvVar, token, field) => {
    const form = filled();
    form.github = { ...form.github, tokenEnvVar, token };
    expect(validateForm(form).map((error) => error.field)).toEqual([field]);
  });

  it('leaves names without a value to the config rules', () => {
    const form = filled();
    form.github = { ...form.github, tokenEnvVar: 'not a name', token: '' };
    expect(validateForm(form)).toEqual([]);
  });

  it('lists the required fields of the project and of enabled integrations', () => {
    const form = filled();
    form.projectName = '';
    form.jira = { ...form.jira, emailEnvVar: '' };
    expect(validateForm(form)).toEqual([
      { field: 'projectName', message: 'Project name required' },
      { field: 'jira.emailEnvVar', message: 'Jira email env var required' },
    ]);
  });
});
