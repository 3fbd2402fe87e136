import { api, saveFileDialog } from "../../api/client";
import { showAlert } from "../../stores/confirm";
import { exportFileName } from "./summaryLogic";

/** Writes the summary to the path the save dialog answers, as given; a cancel ends quietly. */
export async function exportSummaryMarkdown(markdown: string, title: string): Promise<void> {
  let path: string | null;
  try {
    path = await saveFileDialog({ title: "Export meeting summary", defaultPath: exportFileName(title), filters: [{ name: "Markdown", extensions: ["md"] }] });
  } catch {
    return;
  }
  if (!path) return;
  try {
    await api.saveTextFile(path, markdown);
  } catch (e) {
    console.error("export .md failed", e);
    const m = e && typeof e === "object" && "message" in e ? String((e as { message: unknown }).message) : String(e);
    await showAlert("Couldn't save", m);
  }
}
