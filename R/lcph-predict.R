#' Predictions from a proportional-hazards fit with a log-concave baseline
#'
#' Linear predictors, relative risks, survival probabilities and survival
#' quantiles for the observations of the fit or for new covariate values.
#'
#' The linear predictor is \eqn{x^\top \beta}{x'beta} with the covariates of
#' the model matrix, not centred: 0 belongs to the baseline (covariates 0,
#' reference levels of factors). The survival function for covariates
#' \eqn{x} is \eqn{S_0(t)^{\exp(x^\top \beta)}}{S0(t)^exp(x'beta)}, with
#' \eqn{S_0} the fitted baseline survival function, its exponential tail
#' included; it is computed in log space, so that it stays accurate far in
#' the tail. The quantile at `p` is the time by which a fraction `p` has
#' failed, \eqn{S(t \mid x) = 1 - p}{S(t | x) = 1 - p}; the baseline is 0
#' below its first knot, so small quantiles may sit there.
#'
#' @param object a fit returned by [lcph()].
#' @param newdata an optional data frame holding the covariates of the
#'   formula; factors may have their levels in any order (but no level the
#'   fit has not seen). By default the observations of the fit.
#' @param type `"lp"` (linear predictor), `"risk"` (relative risk
#'   \eqn{\exp(x^\top \beta)}{exp(x'beta)}), `"survival"` (survival
#'   probabilities at `times`) or `"quantile"` (survival times at the failure
#'   probabilities `p`).
#' @param times non-negative times for `type = "survival"`.
#' @param p probabilities in \[0, 1\] for `type = "quantile"`.
#' @param na.action what to do with rows of `newdata` that have missing
#'   covariates; by default they are dropped.
#' @param ... not used.
#' @return For `"lp"` and `"risk"` a vector with one value per row; for
#'   `"survival"` and `"quantile"` a matrix with one row per row of data and
#'   one column per time (per probability).
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' nd <- data.frame(treatment = c("RT", "RCT"))
#' predict(fit, nd)
#' predict(fit, nd, type = "risk")
#' predict(fit, nd, type = "survival", times = c(12, 24, 48))
#' predict(fit, nd, type = "quantile", p = c(0.25, 0.5))
#' head(predict(fit, type = "risk"))
#' @importFrom stats predict
#' @export
predict.lcph <- function(object, newdata, type = c("lp", "risk", "survival", "quantile"),
                         times, p = 0.5, na.action = stats::na.omit, ...) {
  type <- match.arg(type)
  lp <- if (missing(newdata) || is.null(newdata)) {
    object$linear.predictors
  } else {
    new_linear_predictors(object, newdata, na.action)
  }
  switch(type,
         lp = lp,
         risk = exp(lp),
         survival = {
           if (missing(times)) stop("`times` is missing: give the times for type = \"survival\"",
                                    call. = FALSE)
           check_times(times)
           survival_matrix(object$dist, lp, as.double(times))
         },
         quantile = {
           check_probabilities(p)
           quantile_matrix(object$dist, lp, as.double(p))
         })
}

new_linear_predictors <- function(object, newdata, na.action) {
  if (!is.data.frame(newdata)) {
    stop("`newdata` must be a data frame, not ", class(newdata)[1L], call. = FALSE)
  }
  terms <- stats::delete.response(object$terms)
  mf <- tryCatch(
    stats::model.frame(terms, newdata, na.action = na.action, xlev = object$xlevels),
    error = function(e) {
      stop("`newdata` does not fit the model: ", conditionMessage(e), call. = FALSE)
    })
  cf <- object$coefficients
  if (!length(cf)) {
    lp <- rep(0, nrow(mf))
  } else {
    attr(terms, "intercept") <- 1L
    x <- stats::model.matrix(terms, mf, contrasts.arg = object$contrasts)
    x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
    lp <- drop(x[, names(cf), drop = FALSE] %*% cf)
  }
  names(lp) <- rownames(mf)
  lp
}

check_times <- function(times) {
  if (!is.numeric(times) || !length(times) || anyNA(times)) {
    stop("`times` must be numeric, without NA", call. = FALSE)
  }
  if (any(times < 0)) stop("`times` must not be below 0", call. = FALSE)
}

check_probabilities <- function(p) {
  if (!is.numeric(p) || !length(p) || anyNA(p) || any(p < 0 | p > 1)) {
    stop("`p` must be probabilities in [0, 1]", call. = FALSE)
  }
}

# S(t | x) = S0(t)^exp(lp), through log S0 for accuracy in the tail.
survival_matrix <- function(d, lp, times) {
  log_s0 <- lcdist_cdf(d, times, lower.tail = FALSE, log.p = TRUE)
  out <- exp(outer(exp(lp), log_s0))
  dimnames(out) <- list(names(lp), format(times, trim = TRUE))
  out
}

# Time t with S(t | x) = 1 - p: S0(t) = (1 - p)^exp(-lp).
quantile_matrix <- function(d, lp, p) {
  upper <- exp(outer(exp(-lp), log1p(-p)))
  out <- matrix(lcdist_quantile(d, as.vector(upper), lower.tail = FALSE),
                nrow = length(lp))
  dimnames(out) <- list(names(lp), format(p, trim = TRUE))
  out
}
