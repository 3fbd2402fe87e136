// Pages the wizard opens in the system browser, beside the help page of the rail.
export { HELP_URL } from "../root/routes";
export const FAQ_URL = "https://help.tamsu.invalid/faq";
export const API_KEY_HELP_URL = "https://help.tamsu.invalid/api-keys";
