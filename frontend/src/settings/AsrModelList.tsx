// The transcription models by engine: download with progress and cancel, use and delete.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, unlistenWhenReady } from "../api/bridge";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { askConfirm } from "../stores/confirm";
import "../styles/models.css";
import {
  deleteConfirmBody,
  downloadFailureText,
  downloadRequestId,
  groupModels,
  handInstallText,
  progressFor,
  progressText,
  rowLine,
  type AsrModelRow,
  type DownloadProgress,
} from "./asrModels";
import { userAction } from "../stores/notices";
import { landFocus } from "../components/focusLanding";
import { tabStops } from "../components/useDialogFocus";

export const ASR_MODELS_CHANGED = "tamsu:asr-models-changed";

export function AsrModelList() {
  const [rows, setRows] = useState<AsrModelRow[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [download, setDownload] = useState<{ modelId: string; requestId: string } | null>(null);
  const requestRef = useRef<string | undefined>(undefined);
  const list = useRef<HTMLDivElement>(null);
  // A download replaces the row's button (by Cancel, then by Use or Delete): the focus follows to the
  // row's next control that is not a destructive one, else to the next such control after the row.
  const landOnRow = (id: string) =>
    landFocus(() => {
      const row = [...(list.current?.querySelectorAll<HTMLElement>("[data-model]") ?? [])].find((e) => e.dataset.model === id);
      if (!row) return null;
      const safe = (e: HTMLElement) => !e.classList.contains("btn--danger");
      return (
        tabStops(row).find(safe) ??
        tabStops(document.body).find((e) => safe(e) && !row.contains(e) && !!(row.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING))
      );
    });

  const load = useCallback(async () => {
    try {
      setRows(await api.listAsrModels());
    } catch (e) {
      setError(errorText(e));
    }
    window.dispatchEvent(new Event(ASR_MODELS_CHANGED));
  }, []);

  useEffect(() => {
    void load();
    const stop = listen<DownloadProgress>("asr-download:progress", (e) => {
      const p = progressFor(e.payload, requestRef.current);
      if (p !== null) setProgress(p);
    });
    return () => unlistenWhenReady(stop);
  }, [load]);

  const act = async (id: string, work: () => Promise<unknown>) => {
    setBusy(id);
    setError(null);
    try {
      await work();
      await load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const use = (r: AsrModelRow) => void act(r.id, () => api.setActiveAsrModel(r.id));

  const remove = async (r: AsrModelRow) => {
    const ok = await askConfirm({ title: `Delete ${r.display}?`, body: deleteConfirmBody(r), confirmLabel: "Delete", danger: true });
    if (ok) await act(r.id, () => api.deleteAsrModel(r.id));
  };

  const fetchModel = async (r: AsrModelRow) => {
    const requestId = downloadRequestId(r.id);
    requestRef.current = requestId;
    setDownload({ modelId: r.id, requestId });
    setBusy(r.id);
    setError(null);
    setFailed(null);
    setProgress(0);
    landOnRow(r.id);
    try {
      await api.downloadAsrModel(requestId, r.id);
      landOnRow(r.id);
      await load();
    } catch (e) {
      setFailed(r.id);
      setError(downloadFailureText(r.display, e));
      landOnRow(r.id);
    } finally {
      requestRef.current = undefined;
      setBusy(null);
      setDownload(null);
      setProgress(null);
    }
  };

  const cancel = () => {
    if (download) userAction("cancel the download", api.cancelAsrDownload(download.requestId));
  };

  if (rows === null)
    return (
      <div className="asr-models">
        <p className="meta asr-models__loading">Loading models…</p>
        {error && <p className="asr-models__error">{error}</p>}
      </div>
    );

  return (
    <div className="asr-models" ref={list}>
      <p className="asr-models__note">One model is active at a time; switching applies to the next recording.</p>
      {error && <p className="asr-models__error">{error}</p>}
      {groupModels(rows).map((g) => (
        <div key={g.engine} className="asr-models__group" data-engine={g.engine}>
          <div className="model-group-h">{g.heading}</div>
          {g.rows.map((r) => {
            const downloading = download?.modelId === r.id && progress !== null;
            // A model that cannot be downloaded says how to install it instead, until it is installed.
            const byHand = r.installed ? null : handInstallText(r);
            return (
              <div key={r.id} className={r.active ? "model-row model-row--active" : "model-row"} data-model={r.id}>
                <div className="model-row__about">
                  <div className="model-row__name">{r.display}</div>
                  <div className="model-row__line">{rowLine(r)}</div>
                  {byHand && <div className="model-row__hand">{byHand}</div>}
                </div>
                <div className="model-row__spacer" />
                {r.active && <span className="model-row__active">● Active</span>}
                {/* A model this build cannot download was put in place by hand: it is not part of the program. */}
                {r.installed && handInstallText(r) !== null ? (
                  <span className="model-row__builtin">Installed by hand</span>
                ) : (
                  r.bundled_floor && r.installed && <span className="model-row__builtin">Built in</span>
                )}
                {byHand ? null : downloading ? (
                  <>
                    <span className="model-row__progress">{progressText(progress)}</span>
                    {r.engine !== "speechanalyzer" && (
                      // Its own key: React would otherwise turn this button into the row's next one, focus and all.
                      <button key="cancel" className="btn" onClick={cancel}>
                        Cancel
                      </button>
                    )}
                  </>
                ) : r.installed ? (
                  <>
                    {!r.active && (
                      <button className="btn" disabled={busy !== null} onClick={() => use(r)}>
                        Use
                      </button>
                    )}
                    {r.profile_copy && (
                      <button className="btn btn--danger" disabled={busy !== null} onClick={() => void remove(r)}>
                        Delete
                      </button>
                    )}
                  </>
                ) : (
                  <button className="btn" disabled={busy !== null} onClick={() => void fetchModel(r)}>
                    {failed === r.id ? "Retry download" : "Download"}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
