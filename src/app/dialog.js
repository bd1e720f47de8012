// The page's own modal dialog (confirm/cancel) and alert.
// Modal dialog: resolves true when confirmed, false when cancelled. Enter
// confirms and Escape cancels whatever has the focus; each open dialog
// listens on its own, so one Escape closes every open dialog.
function showDialog({title, body, confirmLabel = 'Confirm', cancelLabel = 'Cancel', danger = false}) {
  return new Promise((resolve) => {
    const titleId = qs('dialogTitle') ? `dialogTitle-${document.querySelectorAll('.dialog').length + 1}` : 'dialogTitle';
    const backdrop = document.createElement('div');
    backdrop.className = 'dialog-backdrop';
    backdrop.innerHTML = `
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="${esc(titleId)}">
        <div class="dialog-icon${danger ? ' danger' : ''}" aria-hidden="true">${danger ? '!' : '?'}</div>
        <h3 id="${esc(titleId)}">${esc(title)}</h3>
        <p>${esc(body)}</p>
        <div class="dialog-actions">
          ${cancelLabel ? `<button type="button" class="btn" data-dialog="cancel">${esc(cancelLabel)}</button>` : ''}
          <button type="button" class="btn ${danger ? 'danger' : 'primary'}" data-dialog="confirm">${esc(confirmLabel)}</button>
        </div>
      </div>`;

    let closed = false;
    const close = (value) => {
      if (closed) return;
      closed = true;
      document.removeEventListener('keydown', onKey);
      backdrop.remove();
      resolve(value);
    };
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close(false);
      } else if (event.key === 'Enter') {
        event.preventDefault();
        close(true);
      }
    };
    document.addEventListener('keydown', onKey);
    backdrop.addEventListener('click', (event) => {
      if (event.target === backdrop) close(false);
    });
    const cancel = backdrop.querySelector('[data-dialog="cancel"]');
    if (cancel) cancel.addEventListener('click', () => close(false));
    const confirm = backdrop.querySelector('[data-dialog="confirm"]');
    confirm.addEventListener('click', () => close(true));

    document.body.appendChild(backdrop);
    requestAnimationFrame(() => confirm.focus());
  });
}

async function showAlert(title, body) {
  await showDialog({title, body, confirmLabel: 'OK', cancelLabel: ''});
}
