#' tarvemix: log-concave maximum likelihood for interval-censored data
#'
#' Fits log-concave distributions to weighted exact and interval-censored
#' observations ([lcfit()]) and proportional-hazards models with a
#' log-concave baseline ([lcph()]).
#'
#' @keywords internal
#' @useDynLib tarvemix, .registration = TRUE, .fixes = "C_"
#' @importFrom stats logLik nobs quantile
#' @importFrom survival Surv
"_PACKAGE"
