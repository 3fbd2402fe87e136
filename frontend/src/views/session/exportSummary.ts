import { inProgramWindow } from "../../api/bridge";
import { api, saveFileDialog } from "../../api/client";
import { failureCause } from "../../api/format";
import { showAlert } from "../../stores/confirm";
import { showNotice } from "../../stores/notices";
import { exportFileName } from "./summaryLogic";

const NO_DIALOG = "Couldn't open the save dialog";

/** Writes the summary to the path the save dialog answers, as given, and says where it went; a cancel
 * ends quietly, a dialog that cannot open says so. */
export async function exportSummaryMarkdown(markdown: string, title: string): Promise<void> {
  let path: string | null;
  try {
    path = await saveFileDialog({ title: "Export meeting summary", defaultPath: exportFileName(title), filters: [{ name: "Markdown", extensions: ["md"] }] });
  } catch (e) {
    await showAlert(NO_DIALOG, failureCause(e));
    return;
  }
  // A browser page has no save dialog: its empty answer is not a cancel.
  if (!path && !inProgramWindow()) {
    await showAlert(NO_DIALOG, "This is a browser page, where Tamsu has no save dialog. Export from the Tamsu window, or use Copy on the summary.");
    return;
  }
  if (!path) return;
  try {
    await api.saveTextFile(path, markdown);
    showNotice({ id: "export", severity: "done", title: "Summary exported", body: `Saved to ${path}`, autoDismissMs: 8000 });
  } catch (e) {
    console.error("export .md failed", e);
    const m = e && typeof e === "object" && "message" in e ? String(e.message) : String(e);
    await showAlert("Couldn't save", m);
  }
}
