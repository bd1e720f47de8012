// The page's own modal dialog (confirm/cancel) and alert.
// Modal dialog: resolves true when confirmed, false when cancelled. Escape
// cancels; each open dialog listens on its own, so one Escape closes every
// open dialog. Enter confirms the dialog on top, unless the focus is on
// another of its buttons: Enter then presses that button, as it does
// anywhere else. A dialog with the same title and text as one still open is
// not shown twice: the second call answers false at once.
function showDialog({title, body, confirmLabel = 'Confirm', cancelLabel = 'Cancel', danger = false}) {
  const kind = `dialog:${title}\n${body}`;
  if (modalOpen(kind)) return Promise.resolve(false);
  return new Promise((resolve) => {
    const titleId = byId('dialogTitle') ? `dialogTitle-${document.querySelectorAll('.dialog').length + 1}` : 'dialogTitle';
    const backdrop = document.createElement('div');
    backdrop.className = 'dialog-backdrop';
    backdrop.innerHTML = `
      <div class="dialog ask-dialog" role="dialog" aria-modal="true" aria-labelledby="${esc(titleId)}">
        <div class="dialog-icon${danger ? ' danger' : ''}" aria-hidden="true">${danger ? '!' : '?'}</div>
        <h3 id="${esc(titleId)}">${esc(title)}</h3>
        <p>${esc(body)}</p>
        <div class="dialog-actions">
          ${cancelLabel ? `<button type="button" class="btn" data-dialog="cancel">${esc(cancelLabel)}</button>` : ''}
          <button type="button" class="btn ${danger ? 'danger' : 'primary'}" data-dialog="confirm">${esc(confirmLabel)}</button>
        </div>
      </div>`;

    let closed = false;
    let modal = null;
    const close = (value) => {
      if (closed) return;
      closed = true;
      document.removeEventListener('keydown', onKey);
      backdrop.remove();
      releaseModal(modal);
      resolve(value);
    };
    const onKey = (event) => {
      const key = pressedKey(event);
      if (key === 'Escape') {
        event.preventDefault();
        close(false);
      } else if (key === 'Enter' && topModal() === modal) {
        event.preventDefault();
        // The focused button is pressed here, not by the webview, which may
        // not take the keypad's Enter for a press.
        if (event.target instanceof HTMLButtonElement && modal.box.contains(event.target)) event.target.click();
        else close(true);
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
    modal = holdModal(backdrop.firstElementChild, {kind, first: confirm});
  });
}

async function showAlert(title, body) {
  await showDialog({title, body, confirmLabel: 'OK', cancelLabel: ''});
}
