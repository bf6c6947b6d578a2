// Shows that the backend answers even without the UI.
const status = document.getElementById('status');
window.__PAVORA__.invoke('load_sessions', {}).then(
  (result) => {
    const count = Array.isArray(result?.sessions) ? result.sessions.length : 0;
    status.textContent = `The backend is running: ${count} stored session(s).`;
  },
  (err) => {
    status.textContent = `The backend did not answer: ${err}`;
  },
);
