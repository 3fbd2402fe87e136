// Opens a web page in the user's browser; a failure says why in a notice.
import { api } from "../api/client";
import { userAction } from "../stores/notices";

export const openLink = (url: string) => userAction("open the link", api.openExternal(url));
