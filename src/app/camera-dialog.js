// The frame of the per-camera dialogs: the header (live view too), and for calibration and tuning Escape and closing once.

// The header of a camera's dialog: the heading that labels it, a grey line
// under it and the round close button that carries `closeMarker`.
function cameraDialogHead({titleId, title, subtitle, closeMarker, closeLabel}) {
  return `
    <div class="live-head">
      <div>
        <h3 id="${esc(titleId)}">${esc(title)}</h3>
        <p class="muted">${esc(subtitle)}</p>
      </div>
      <button type="button" class="live-close" ${closeMarker} aria-label="${esc(closeLabel)}">×</button>
    </div>`;
}

// Builds the dialog on the document's body (outside the dashboard, so that
// renders leave it alone). Escape and the close button close it; a click
// on the backdrop does nothing. Closing runs `onClose`, then `refresh`
// without waiting, so that the camera's row shows what the dialog changed.
// `kind` names the dialog (see modalOpen): its opener checks that none of
// its kind is open. Answers {box, closed, find(marker), close()}.
function openCameraDialog({kind, titleId, title, subtitle, closeMarker, closeLabel, body, actions, onClose}) {
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop';
  backdrop.innerHTML = `
    <div class="dialog calib-dialog" role="dialog" aria-modal="true" aria-labelledby="${esc(titleId)}">
      ${cameraDialogHead({titleId, title, subtitle, closeMarker, closeLabel})}
      <div class="calib-body">${body}</div>
      <div class="dialog-actions calib-actions">${actions}</div>
    </div>`;

  const dialog = {
    box: backdrop.firstElementChild,
    closed: false,
    find: (marker) => backdrop.querySelector(`[${marker}]`),
    close() {
      if (dialog.closed) return;
      dialog.closed = true;
      document.removeEventListener('keydown', onKey);
      backdrop.remove();
      releaseModal(dialog.modal);
      onClose();
      refresh();
    },
  };
  const onKey = (event) => {
    if (pressedKey(event) !== 'Escape') return;
    event.preventDefault();
    dialog.close();
  };
  document.addEventListener('keydown', onKey);
  dialog.find(closeMarker).addEventListener('click', () => dialog.close());
  document.body.appendChild(backdrop);
  dialog.modal = holdModal(dialog.box, {kind});
  return dialog;
}
