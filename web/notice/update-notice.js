// The update card: shown in the program's own page of the window "main"
// while a verified release waits in the update slot. Installed as a
// page-initialization script in the shell's bridge world, which shares the
// page's DOM but not its scripts: the page never sees the token or the
// calls. The program puts the run's answer token and the official release
// origin in place of their placeholders.
(() => {
  const origins = ['torvane-app://localhost', __OFFICIAL_ORIGIN__];
  if (window.top !== window || !origins.includes(window.location.origin)) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvane;
  if (!port) return;
  const token = '__NOTICE_SECRET__';
  // Resolves with the command's value; rejects on any failure.
  const invoke = (cmd, args) => port.postMessage(JSON.stringify({ cmd, args })).then((text) => {
    const envelope = JSON.parse(text);
    if (envelope !== null && typeof envelope === 'object' && 'ok' in envelope) return envelope.ok;
    throw envelope;
  });

  const style = `
:host{position:fixed;left:16px;bottom:16px;z-index:2;display:block;max-width:calc(100vw - 32px);
box-sizing:border-box;padding:14px 16px;border:1px solid var(--line,#dce5eb);border-radius:14px;
background:var(--paper,#fff);color:var(--text,#182636);box-shadow:0 6px 26px #061e3421;
font:14px/1.45 system-ui,"Microsoft YaHei",sans-serif}
.title{display:flex;align-items:center;gap:10px;font-weight:600}
.title svg{flex:none;color:var(--green,#007b70)}
.actions{display:flex;justify-content:flex-end;gap:6px;margin-top:12px}
button{border:0;font:inherit;font-size:13px;font-weight:500;padding:8px 12px;border-radius:8px;
background:transparent;color:var(--muted,#556578);cursor:pointer}
button:hover{background:var(--soft,#f4f7fa)}
button.primary{background:var(--accent,#008575);color:var(--on-accent,#fff)}
button.primary:hover{background:var(--accent,#008575);filter:brightness(.94)}
button:disabled{opacity:.65;cursor:default}
button:focus-visible{outline:2px solid var(--green,#007b70);outline-offset:2px}
@media (min-width:851px) and (max-width:1050px){:host{left:10px;padding-left:10px;padding-right:10px}}`;

  // The bridge world may have no element registry of its own; the name is
  // a custom element's either way, which is what a shadow root needs.
  try {
    if (window.customElements && !customElements.get('torvane-update-notice'))
      customElements.define('torvane-update-notice', class extends HTMLElement {});
  } catch {}

  let card, title, later, install;
  let displayed = null;
  let busy = false;
  let sequence = 0;

  const build = () => {
    card = document.createElement('torvane-update-notice');
    const root = card.attachShadow({ mode: 'closed' });
    const sheet = document.createElement('style');
    sheet.textContent = style;
    const row = document.createElement('div');
    row.className = 'title';
    row.setAttribute('role', 'status');
    const ns = 'http://www.w3.org/2000/svg';
    const icon = document.createElementNS(ns, 'svg');
    for (const [k, v] of [['width', '19'], ['height', '19'], ['viewBox', '0 0 24 24'], ['fill', 'none'],
      ['stroke', 'currentColor'], ['stroke-width', '1.8'], ['stroke-linecap', 'round'],
      ['stroke-linejoin', 'round'], ['aria-hidden', 'true']]) icon.setAttribute(k, v);
    const circle = document.createElementNS(ns, 'circle');
    circle.setAttribute('cx', '12');
    circle.setAttribute('cy', '12');
    circle.setAttribute('r', '10');
    const check = document.createElementNS(ns, 'path');
    check.setAttribute('d', 'm8 12 3 3 5-6');
    icon.append(circle, check);
    title = document.createElement('span');
    row.append(icon, title);
    const actions = document.createElement('div');
    actions.className = 'actions';
    later = document.createElement('button');
    later.type = 'button';
    later.textContent = '稍后';
    install = document.createElement('button');
    install.type = 'button';
    install.className = 'primary';
    install.textContent = '安装并重启';
    later.addEventListener('click', answer);
    install.addEventListener('click', answer);
    actions.append(later, install);
    root.append(sheet, row, actions);
  };

  const remove = () => { displayed = null; card.remove(); };

  function sync() {
    const request = ++sequence;
    invoke('pending_update', {}).then((v) => v, () => undefined).then((version) => {
      if (request !== sequence || busy || version === undefined) return;
      if (version === null || version === '') return remove();
      if (typeof version !== 'string') return;
      if (version !== displayed) {
        displayed = version;
        title.textContent = '新版本 ' + version + ' 已就绪';
      }
      if (!card.isConnected && document.body) document.body.append(card);
    });
  }

  function answer(event) {
    if (!event.isTrusted || displayed === null || busy) return;
    const apply = event.currentTarget === install;
    busy = true;
    later.disabled = install.disabled = true;
    invoke('answer_update', { version: displayed, install: apply, token }).then(
      () => remove(),
      () => { title.textContent = apply ? '安装失败，请重试' : '暂缓失败，请重试'; },
    ).then(() => {
      busy = false;
      later.disabled = install.disabled = false;
      sync();
    });
  }

  const start = () => {
    build();
    window.addEventListener('torvane-update', sync);
    window.addEventListener('pageshow', sync);
    sync();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
