#' Breast cosmesis deterioration
#'
#' Months until breast retraction, a sign of deteriorating cosmesis, for 95
#' early breast cancer patients treated with radiotherapy alone (46) or with
#' radiotherapy and adjuvant chemotherapy (49). Patients were seen every four
#' to six months; the time of retraction is only known to lie between two
#' visits (interval-censored), to precede the first visit (left-censored) or
#' to follow the last one (right-censored).
#'
#' @format A data frame with 95 rows and 3 columns:
#' \describe{
#'   \item{left}{months: last visit without retraction; 0 if retraction was
#'     present at the first visit.}
#'   \item{right}{months: first visit with retraction; `NA` if it was never
#'     seen (right-censored). Equal to `left` for the two times recorded
#'     exactly.}
#'   \item{treatment}{factor: `"RT"` radiotherapy alone, `"RCT"`
#'     radiotherapy and chemotherapy.}
#' }
#' @source Finkelstein, D. M. and Wolfe, R. A. (1985). A semiparametric model
#'   for regression analysis of interval-censored failure time data.
#'   *Biometrics* 41, 933--945. Taken from the data set `bcdeter` of the
#'   KMsurv package (Klein and Moeschberger, 1997, *Survival Analysis:
#'   Techniques for Censored and Truncated Data*, Springer, Section 1.18);
#'   see `tools/make-cosmesis.R` in the package sources.
#' @examples
#' head(cosmesis)
#' table(cosmesis$treatment, is.na(cosmesis$right))
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
#'              subset = treatment == "RCT")
#' summary(fit)
"cosmesis"
