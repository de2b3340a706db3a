# A knot whose kink is (numerically) zero sits on the boundary of the
# concavity constraints: the fit's log-density is a straight line through
# it. The log-likelihood need not be concave across that boundary (the
# unconstrained maximum would bend the log-density the wrong way there), so
# the observed information over all knot values can have a negative
# direction that says nothing about the fit's uncertainty. The information
# belongs to the face the fit lies on: each such knot's value is the linear
# interpolation of its nearest kinked neighbours. Given the second
# derivatives over (coefficients, knot values, further parameters), this
# returns them over the face's parameters, with the knot values that remain.
restrict_to_kinked_knots <- function(hessian, k, knots, logdens, tol = 1e-7) {
  K <- length(knots)
  if (K < 3L) return(list(hessian = hessian, logdens = logdens))
  slopes <- diff(logdens) / diff(knots)
  kink <- -diff(slopes)
  flat <- c(FALSE, abs(kink) <= tol * max(abs(slopes), 1 / (knots[K] - knots[1L])), FALSE)
  if (!any(flat)) return(list(hessian = hessian, logdens = logdens))
  kept <- which(!flat)
  m <- nrow(hessian)
  extra <- m - k - K
  J <- matrix(0, m, k + length(kept) + extra)
  J[seq_len(k), seq_len(k)] <- diag(1, k)
  for (i in seq_along(kept)) J[k + kept[i], k + i] <- 1
  for (j in which(flat)) {
    hi <- which(kept > j)[1L]
    lo <- hi - 1L
    w <- (knots[kept[hi]] - knots[j]) / (knots[kept[hi]] - knots[kept[lo]])
    J[k + j, k + lo] <- w
    J[k + j, k + hi] <- 1 - w
  }
  if (extra) {
    J[k + K + seq_len(extra), k + length(kept) + seq_len(extra)] <- diag(1, extra)
  }
  list(hessian = t(J) %*% hessian %*% J, logdens = logdens[kept])
}
