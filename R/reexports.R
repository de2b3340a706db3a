#' @export
survival::Surv
