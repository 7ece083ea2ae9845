export { ResponseView } from "./response/ResponseView";
